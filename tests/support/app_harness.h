#pragma once
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "framework/builder.h"
#include "util/result.h"

// Runs a whole framework application inside a test: the scenario runs in the setup hook on
// the main thread and drives the main loop itself while it waits.
namespace vorn::test {

kiln::AppInfo test_app_info();

// Builds and runs the application; `scenario` runs once it is ready, then the application
// exits. Answers the exit status.
int run_app(kiln::Builder& builder, std::function<void(kiln::App)> scenario);

// Evaluates `script` in the view's main frame; the result as JSON text.
Result<std::string> eval_in(WebKitWebView* view, const std::string& script,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs `body` as an async function body; the resolved value as JSON text, or the rejection.
Result<std::string> call_async_in(WebKitWebView* view, const std::string& body,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits for the view's next finished load of an address other than about:blank.
bool wait_loaded(WebKitWebView* view, std::chrono::milliseconds timeout = std::chrono::seconds(15));

}
