/*
 * Builds a framework application whose setup hook runs a test scenario and then asks the
 * application to exit, and waits for page loads by spinning the main loop through run_until.
 */
#include "app_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "web_fixture.h"

namespace vorn::test {

kiln::AppInfo test_app_info() { return {"org.lystrand.vorntest", "Lystrand", "0.1.0", false}; }

int run_app(kiln::Builder& builder, std::function<void(kiln::App)> scenario) {
    // The scenario runs inside setup, so exit(0) is requested only after it returns; a failed
    // build is reported as a test failure and answers -1.
    builder.setup([scenario](kiln::App app) -> Status {
        scenario(app);
        app.exit(0);
        return success();
    });
    if (const char* webext = std::getenv("VORN_WEBEXT_DIR")) builder.web_extensions_dir(webext);
    auto application = builder.build(test_app_info());
    if (!application) {
        ADD_FAILURE() << application.error();
        return -1;
    }
    return application->run([](kiln::App, kiln::RunEvent&) {});
}

bool wait_loaded(WebKitWebView* view, std::chrono::milliseconds timeout) {
    return run_until(
        [&] {
            const char* uri = webkit_web_view_get_uri(view);
            return !webkit_web_view_is_loading(view) && uri && g_str_has_prefix(uri, "http");
        },
        timeout);
}

}
