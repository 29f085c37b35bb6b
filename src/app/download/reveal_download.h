#pragma once
#include <functional>

#include "framework/app.h"
#include "util/result.h"

namespace vorn::download {

// Shows the last finished download in its folder; `done` gets the outcome on the main thread.
void reveal_download(const kiln::App& app, std::function<void(Status)> done);

}
