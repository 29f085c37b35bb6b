#pragma once
#include <functional>
#include <memory>

#include "framework/app.h"
#include "framework/plugin.h"

namespace vorn::kiln {

// Called in the running instance, on the main thread, when the program is started again.
using SecondInstanceCallback = std::function<void(App)>;

// "single-instance": its presence makes the application unique on the session bus, so a second
// launch hands over to the running instance and exits. Without a session bus the program runs
// as the only instance it can see.
std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback);

}
