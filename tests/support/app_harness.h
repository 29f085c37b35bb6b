#pragma once
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "framework/builder.h"
#include "page_eval.h"
#include "util/result.h"

// Runs a whole framework application inside a test: the scenario runs in the setup hook on
// the main thread and drives the main loop itself while it waits.
namespace vorn::test {

kiln::AppInfo test_app_info();

// Builds and runs the application; `scenario` runs once it is ready, then the application
// exits. Answers the exit status.
int run_app(kiln::Builder& builder, std::function<void(kiln::App)> scenario);

// Waits for the view's next finished load of an address other than about:blank.
bool wait_loaded(WebKitWebView* view, std::chrono::milliseconds timeout = std::chrono::seconds(15));

}
