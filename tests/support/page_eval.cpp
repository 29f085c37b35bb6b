/*
 * Runs JavaScript in a web view and waits for its JSON result, driving the main loop through
 * run_until. Each call gets a shared ScriptCall; the async callback receives a heap-allocated
 * shared_ptr copy, so the state stays alive even after await_call has given up and returned. On
 * timeout the cancellable is cancelled and an error is returned; a late callback still writes into
 * its own ScriptCall, which nothing reads any more.
 */
#include "page_eval.h"

#include <memory>

#include "util/gobject_ptr.h"
#include "web_fixture.h"

namespace vorn::test {

namespace {

// For example, 1500 ms of timeout reads "1500 ms".
std::string timeout_text(Millis timeout) { return std::to_string(timeout.count()) + " ms"; }

// State of one call, shared with its callback so that a call that outlives its timeout
// finishes harmlessly.
struct ScriptCall {
    bool done = false;
    std::string json;
    std::string error;
    GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
};
using ScriptCallPtr = std::shared_ptr<ScriptCall>;

template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
void finish_call(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership of the heap shared_ptr made at the call site and frees it on return; the
    // last reference frees the ScriptCall.
    std::unique_ptr<ScriptCallPtr> holder(static_cast<ScriptCallPtr*>(data));
    ScriptCall& call = **holder;
    GErrorSlot error;
    // Finish is a template parameter, so one callback serves both evaluate and call-async.
    auto value = GObjectPtr<JSCValue>::adopt(Finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    if (error) call.error = error.message();
    else call.json = json_of(value.get());
    call.done = true;
}

Result<std::string> await_call(const ScriptCallPtr& call, Millis timeout, const std::string& what) {
    // On timeout the callback may still come; cancelling asks the engine to stop, and the shared
    // state absorbs any late answer.
    if (!run_until([&] { return call->done; }, timeout)) {
        g_cancellable_cancel(call->cancellable.get());
        return Err{"script did not finish within " + timeout_text(timeout) + ": " + what};
    }
    if (!call->error.empty()) return Err{call->error};
    return call->json;
}

}

std::string json_of(JSCValue* value) {
    // A null value, undefined, or a conversion that yields no JSON all read "undefined".
    if (!value || jsc_value_is_undefined(value)) return "undefined";
    GCharPtr json{jsc_value_to_json(value, 0)};
    return json ? json.get() : "undefined";
}

Result<std::string> eval_in(WebKitWebView* view, const std::string& script, Millis timeout) {
    if (!view) return Err{std::string("no web view")};
    auto call = std::make_shared<ScriptCall>();
    // Length -1 means the script is NUL-terminated; null world and source URI select the default
    // world.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, call->cancellable.get(),
                                        &finish_call<webkit_web_view_evaluate_javascript_finish>,
                                        new ScriptCallPtr(call));
    return await_call(call, timeout, script);
}

Result<std::string> call_async_in(WebKitWebView* view, const std::string& body,
                                  const std::map<std::string, std::string>& string_args, Millis timeout) {
    if (!view) return Err{std::string("no web view")};
    // Stays null when there are no arguments, so the function is called with none.
    GVariant* arguments = nullptr;
    if (!string_args.empty()) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [name, value] : string_args)
            g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(value.c_str()));
        arguments = g_variant_builder_end(&builder);  // floating: the call sinks it
    }
    auto call = std::make_shared<ScriptCall>();
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, arguments, nullptr, nullptr,
                                                   call->cancellable.get(),
                                                   &finish_call<webkit_web_view_call_async_javascript_function_finish>,
                                                   new ScriptCallPtr(call));
    return await_call(call, timeout, body);
}

// Forwards with an empty map, which passes no arguments variant at all.
Result<std::string> call_async_in(WebKitWebView* view, const std::string& body, Millis timeout) {
    return call_async_in(view, body, {}, timeout);
}

}
