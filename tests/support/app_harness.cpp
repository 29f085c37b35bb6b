#include "app_harness.h"

#include <gtest/gtest.h>

#include "web_fixture.h"

namespace vorn::test {

kiln::AppInfo test_app_info() { return {"org.lystrand.vorntest", "Lystrand", "0.1.0", false}; }

int run_app(kiln::Builder& builder, std::function<void(kiln::App)> scenario) {
    builder.setup([scenario](kiln::App app) -> Status {
        scenario(app);
        app.exit(0);
        return success();
    });
    auto application = builder.build(test_app_info());
    if (!application) {
        ADD_FAILURE() << application.error();
        return -1;
    }
    return application->run([](kiln::App, kiln::RunEvent&) {});
}

namespace {
struct Pending {
    bool done = false;
    Result<std::string> result = Err{std::string("no result")};
};

using FinishFunction = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);

template <FinishFunction finish>
void settle(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    JSCValue* value = finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        pending->result = Err{std::string(error ? error->message : "evaluation failed")};
        if (error) g_error_free(error);
    } else {
        char* json = jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_json(value, 0);
        pending->result = std::string(json ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    pending->done = true;
}
}

Result<std::string> eval_in(WebKitWebView* view, const std::string& script, std::chrono::milliseconds timeout) {
    Pending pending;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, settle<webkit_web_view_evaluate_javascript_finish>, &pending);
    if (!run_until([&] { return pending.done; }, timeout)) return Err{std::string("timed out")};
    return pending.result;
}

Result<std::string> call_async_in(WebKitWebView* view, const std::string& body, std::chrono::milliseconds timeout) {
    Pending pending;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   settle<webkit_web_view_call_async_javascript_function_finish>, &pending);
    if (!run_until([&] { return pending.done; }, timeout)) return Err{std::string("timed out")};
    return pending.result;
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
