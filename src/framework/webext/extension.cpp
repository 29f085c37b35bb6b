// The web-process side of the command bridge: defines the internal page object in each main
// frame, the reply channels in every frame, and forwards calls to the view that owns the page.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <vector>

#include "page_scripts.h"
#include "protocol.h"

namespace {

using namespace vorn::kiln;

struct PageState {
    std::string label;
    JSCValue* set_label = nullptr;  // of the main frame's current document
    ~PageState() { if (set_label) g_object_unref(set_label); }
};

std::vector<std::string>& channel_names() {
    static std::vector<std::string> names;
    return names;
}

PageState* page_state(WebKitWebPage* page) {
    auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), "kiln-page-state"));
    if (!state) {
        state = new PageState;
        g_object_set_data_full(G_OBJECT(page), "kiln-page-state", state,
                               [](gpointer data) { delete static_cast<PageState*>(data); });
    }
    return state;
}

void apply_label(PageState* state) {
    if (!state->set_label || state->label.empty()) return;
    JSCValue* result = jsc_value_function_call(state->set_label, G_TYPE_STRING, state->label.c_str(), G_TYPE_NONE);
    if (result) g_object_unref(result);
}

struct PendingReply {
    JSCValue* settle;
    int id;
};

void finish_invoke(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    gboolean ok = FALSE;
    std::string payload;
    if (reply) {
        GVariant* params = webkit_user_message_get_parameters(reply);
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
            const char* text = nullptr;
            g_variant_get(params, "(b&s)", &ok, &text);
            payload = text;
        } else {
            payload = "invalid reply from the native side";
        }
        g_object_unref(reply);
    } else {
        payload = error ? error->message : "no reply from the native side";
        if (error) g_error_free(error);
    }
    JSCValue* out = jsc_value_function_call(pending->settle, G_TYPE_INT, pending->id, G_TYPE_BOOLEAN, ok,
                                            G_TYPE_STRING, payload.c_str(), G_TYPE_NONE);
    if (out) g_object_unref(out);
    g_object_unref(pending->settle);
    delete pending;
}

struct InvokeContext {
    WebKitWebPage* page;  // weak
    JSCValue* settle = nullptr;
};

void send_invoke(int id, const char* command, const char* args, gpointer data) {
    auto* context = static_cast<InvokeContext*>(data);
    if (!context->page || !context->settle) return;
    const char* uri = webkit_web_page_get_uri(context->page);
    GVariant* params = g_variant_new("(sss)", command ? command : "", args ? args : "{}", uri ? uri : "");
    auto* pending = new PendingReply{static_cast<JSCValue*>(g_object_ref(context->settle)), id};
    webkit_web_page_send_message_to_view(context->page, webkit_user_message_new(protocol::invoke, params),
                                         nullptr, finish_invoke, pending);
}

void send_features(const char* features, gpointer data) {
    auto* page = static_cast<WebKitWebPage*>(data);
    if (!page) return;
    GVariant* params = g_variant_new("(s)", features ? features : "");
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::window_features, params),
                                         nullptr, nullptr, nullptr);
}

JSCValue* evaluate_function(JSCContext* context, const char* source) {
    return jsc_context_evaluate(context, source, -1);
}

JSCValue* array_item(JSCValue* array, guint index) {
    return jsc_value_object_get_property_at_index(array, index);
}

void define_internals(WebKitWebPage* page, JSCContext* context) {
    auto* invoke_context = new InvokeContext{page};
    g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&invoke_context->page));
    JSCValue* send = jsc_value_new_function(
        context, "send", G_CALLBACK(send_invoke), invoke_context,
        [](gpointer data) {
            auto* ctx = static_cast<InvokeContext*>(data);
            if (ctx->page) g_object_remove_weak_pointer(G_OBJECT(ctx->page), reinterpret_cast<gpointer*>(&ctx->page));
            if (ctx->settle) g_object_unref(ctx->settle);
            delete ctx;
        },
        G_TYPE_NONE, 3, G_TYPE_INT, G_TYPE_STRING, G_TYPE_STRING);
    JSCValue* factory = evaluate_function(context, webext::internals_script);
    JSCValue* pair = jsc_value_function_call(factory, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    if (pair && jsc_value_is_array(pair)) {
        invoke_context->settle = array_item(pair, 0);
        PageState* state = page_state(page);
        if (state->set_label) g_object_unref(state->set_label);
        state->set_label = array_item(pair, 1);
        apply_label(state);
    }
    if (pair) g_object_unref(pair);
    g_object_unref(factory);
    g_object_unref(send);
}

void wrap_window_open(WebKitWebPage* page, JSCContext* context) {
    JSCValue* send = jsc_value_new_function(context, "sendFeatures", G_CALLBACK(send_features), page, nullptr,
                                            G_TYPE_NONE, 1, G_TYPE_STRING);
    JSCValue* factory = evaluate_function(context, webext::window_open_script);
    JSCValue* out = jsc_value_function_call(factory, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    if (out) g_object_unref(out);
    g_object_unref(factory);
    g_object_unref(send);
}

struct ChannelContext {
    WebKitWebPage* page;  // weak
    WebKitFrame* frame;   // weak
    JSCValue* settle = nullptr;
};

struct PendingChannelReply {
    JSCValue* settle;
    int id;
};

void finish_channel(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingChannelReply*>(data);
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    std::string text;
    if (reply) {
        GVariant* params = webkit_user_message_get_parameters(reply);
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
            const char* value = nullptr;
            g_variant_get(params, "(&s)", &value);
            text = value;
        }
        g_object_unref(reply);
    }
    JSCValue* out = jsc_value_function_call(pending->settle, G_TYPE_INT, pending->id, G_TYPE_STRING, text.c_str(),
                                            G_TYPE_NONE);
    if (out) g_object_unref(out);
    g_object_unref(pending->settle);
    delete pending;
}

void post_channel(const char* name, const char* text, int id, gpointer data) {
    auto* context = static_cast<ChannelContext*>(data);
    if (!context->page || !context->frame || !context->settle) return;
    const char* uri = webkit_frame_get_uri(context->frame);
    GVariant* params = g_variant_new("(ssbs)", name ? name : "", text ? text : "",
                                     webkit_frame_is_main_frame(context->frame), uri ? uri : "");
    auto* pending = new PendingChannelReply{static_cast<JSCValue*>(g_object_ref(context->settle)), id};
    webkit_web_page_send_message_to_view(context->page, webkit_user_message_new(protocol::channel, params), nullptr,
                                         finish_channel, pending);
}

void define_channels(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context) {
    if (channel_names().empty()) return;
    auto* channel_context = new ChannelContext{page, frame};
    g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&channel_context->page));
    g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&channel_context->frame));
    JSCValue* post = jsc_value_new_function(
        context, "post", G_CALLBACK(post_channel), channel_context,
        [](gpointer data) {
            auto* ctx = static_cast<ChannelContext*>(data);
            if (ctx->page) g_object_remove_weak_pointer(G_OBJECT(ctx->page), reinterpret_cast<gpointer*>(&ctx->page));
            if (ctx->frame)
                g_object_remove_weak_pointer(G_OBJECT(ctx->frame), reinterpret_cast<gpointer*>(&ctx->frame));
            if (ctx->settle) g_object_unref(ctx->settle);
            delete ctx;
        },
        G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
    GPtrArray* values = g_ptr_array_new_with_free_func(g_object_unref);
    for (const auto& name : channel_names()) g_ptr_array_add(values, jsc_value_new_string(context, name.c_str()));
    JSCValue* names = jsc_value_new_array_from_garray(context, values);
    g_ptr_array_unref(values);
    JSCValue* factory = evaluate_function(context, webext::channels_script);
    channel_context->settle = jsc_value_function_call(factory, JSC_TYPE_VALUE, post, JSC_TYPE_VALUE, names, G_TYPE_NONE);
    g_object_unref(factory);
    g_object_unref(names);
    g_object_unref(post);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    wrap_window_open(page, context);
    define_channels(page, frame, context);
    if (webkit_frame_is_main_frame(frame)) define_internals(page, context);
    g_object_unref(context);
}

void finish_hello(GObject* source, GAsyncResult* result, gpointer) {
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    if (!reply) return;
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
        const char* label = nullptr;
        g_variant_get(params, "(&s)", &label);
        PageState* state = page_state(WEBKIT_WEB_PAGE(source));
        state->label = label;
        apply_label(state);
    }
    g_object_unref(reply);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::label) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
        const char* label = nullptr;
        g_variant_get(params, "(&s)", &label);
        PageState* state = page_state(page);
        state->label = label;
        apply_label(state);
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::hello, nullptr), nullptr,
                                         finish_hello, nullptr);
}

}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* user_data) {
    if (user_data && g_variant_is_of_type(user_data, G_VARIANT_TYPE("as"))) {
        GVariantIter iter;
        const char* name = nullptr;
        g_variant_iter_init(&iter, user_data);
        while (g_variant_iter_next(&iter, "&s", &name)) channel_names().emplace_back(name);
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
