/*
 * Carries commands and channel messages from pages to the application, and carries their answers
 * back. Messages from the web extension are matched by name against a fixed table. Invoke calls
 * pass the caller trust check and the access control before reaching a plugin, for names of the
 * form "plugin:name|command", or the application's handler. Channel messages look up a handler by
 * name. Every reply path answers a message at most once, and answers made on worker threads are
 * posted to the main loop.
 */
#include "framework/bridge.h"

#include <atomic>

#include "framework/acl/acl.h"
#include "framework/app_core.h"
#include "framework/main_thread.h"
#include "framework/webext/protocol.h"
#include "framework/window_features.h"

namespace vorn::kiln {

// Held through a shared_ptr, so every copy of a Responder shares one settled flag.
struct Responder::State {
    Reply reply;
    std::atomic<bool> settled{false};
};

Responder::Responder(Reply reply) : state_(std::make_shared<State>()) { state_->reply = std::move(reply); }

namespace {
// On the main thread the reply goes out at once; from a worker it is posted there.
void settle(const std::shared_ptr<Responder::State>& state, bool ok, std::string payload) {
    // The first resolve or reject wins, and later calls are dropped.
    if (state->settled.exchange(true)) return;
    if (is_main_thread()) return state->reply(ok, std::move(payload));
    post_to_main([state, ok, payload = std::move(payload)]() mutable { state->reply(ok, std::move(payload)); });
}
}

void Responder::resolve(std::string json) const { settle(state_, true, std::move(json)); }

void Responder::reject(std::string message) const { settle(state_, false, std::move(message)); }

void Responder::answer(const Status& status) const {
    // A successful status is answered with the JSON text "null".
    if (status) resolve("null");
    else reject(status.error());
}

std::string command_not_found(const std::string& command) { return "command " + command + " not found"; }

std::string invalid_args(const std::string& command, const std::string& key, const std::string& cause) {
    return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

// Checks run in order: the application is alive, the caller is trusted, the access control allows
// it. Only then is the call routed.
void dispatch_command(const std::shared_ptr<WindowCore>& window, const std::string& command, const std::string& args,
                      const Caller& caller, Responder responder) {
    auto app = window->app.lock();
    if (!app) return responder.reject("the application is gone");
    // A document its frame has left, or one without an origin of its own, gets no command at all.
    if (!caller.trusted()) return responder.reject(acl_refusal(command));
    // Denied unless granted: a name no capability grants, listed in a manifest or not, never
    // reaches a plugin or the application's handler.
    if (app->acl) {
        // Access is decided by the window's label, the caller's address and the full command name.
        if (auto allowed = app->acl->check(window->options.label, caller.address, command); !allowed)
            return responder.reject(allowed.error());
    }
    Invoke invoke{app->handle(), Window(window), command, args, caller, responder};
    constexpr std::string_view prefix = "plugin:";
    // "plugin:fs|read" gives plugin name "fs" and inner command "read", and the first plugin with
    // that name that accepts it wins. A missing bar, or no taker, is answered "not found" and
    // never falls through to the application's handler.
    if (command.starts_with(prefix)) {
        auto bar = command.find('|');
        if (bar != std::string::npos) {
            auto name = command.substr(prefix.size(), bar - prefix.size());
            auto inner = command.substr(bar + 1);
            for (auto& plugin : app->plugins)
                if (plugin->name() == name && plugin->handle(inner, invoke)) return;
        }
        return responder.reject(command_not_found(command));
    }
    // A handler returning false means it did not take the command.
    if (app->hooks.invoke && app->hooks.invoke(invoke)) return;
    responder.reject(command_not_found(command));
}

namespace {

// The reply reuses the incoming message's name and packs the ok flag and payload as
// protocol::reply_type.
void send_reply(WebKitUserMessage* message, bool ok, const std::string& payload) {
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(webkit_user_message_get_name(message),
                                                           g_variant_new(protocol::reply_type, ok, payload.c_str())));
}

// A call from a page: its name (command or channel), its text and its caller.
struct PageCall {
    std::string name;
    std::string text;
    Caller caller;
};

std::optional<PageCall> read_call(WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    // Anything not of the call type yields nullopt. The "&s" strings are borrowed from params, and
    // the std::string copies in PageCall keep them past this call.
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::call_type))) return std::nullopt;
    const char *name = nullptr, *text = nullptr, *address = nullptr, *origin = nullptr;
    gboolean main_frame = FALSE, current = FALSE;
    g_variant_get(params, "(&s&s(&s&sbb))", &name, &text, &address, &origin, &main_frame, &current);
    return PageCall{name, text, Caller{address, origin, main_frame != FALSE, current != FALSE}};
}

// Replies exactly once, from whichever thread answers first.
std::function<void(bool, std::string)> reply_once(WebKitUserMessage* message) {
    // Retains the message so a reply can still be sent after the handler returns, for example from
    // a worker.
    auto held = retain_gobject(message);
    auto replied = std::make_shared<std::atomic<bool>>(false);
    return [held, replied](bool ok, std::string payload) {
        if (!replied->exchange(true)) send_reply(held.get(), ok, payload);
    };
}

void on_hello(const std::shared_ptr<WindowCore>& window, WebKitUserMessage* message) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new(protocol::hello, g_variant_new("(s)", window->options.label.c_str())));
}

void on_invoke(const std::shared_ptr<WindowCore>& window, WebKitUserMessage* message) {
    auto call = read_call(message);
    // Malformed calls are refused here and never dispatched.
    if (!call) return send_reply(message, false, "malformed call");
    dispatch_command(window, call->name, call->text, call->caller, Responder(reply_once(message)));
}

void on_channel(const std::shared_ptr<WindowCore>& window, WebKitUserMessage* message) {
    auto call = read_call(message);
    auto app = window->app.lock();
    // A malformed call, or a gone application, is answered with an empty success rather than an
    // error.
    if (!call || !app) return send_reply(message, true, "");
    auto reply = reply_once(message);
    ChannelMessage channel{Window(window), call->text, call->caller,
                           [reply](std::string text) { reply(true, std::move(text)); }};
    auto handler = app->channels.find(call->name);
    // An unknown channel also gets an empty success reply.
    if (handler == app->channels.end()) return channel.reply("");
    // From here the handler owns the reply. A second call to it is ignored by reply_once.
    handler->second(channel);
}

void on_window_features(const std::shared_ptr<WindowCore>& window, WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    // A message of the wrong type is dropped silently.
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return;
    const char* text = nullptr;
    g_variant_get(params, "(&s)", &text);
    // Kept for the next "create" signal on this view, which uses it only for a scripted open and
    // then clears it.
    window->pending_features = parse_window_features(text);
}

using MessageHandler = void (*)(const std::shared_ptr<WindowCore>&, WebKitUserMessage*);

struct MessageEntry {
    const char* name;
    MessageHandler handler;
};

const MessageEntry kMessages[] = {
    {protocol::hello, on_hello},
    {protocol::invoke, on_invoke},
    {protocol::channel, on_channel},
    {protocol::window_features, on_window_features},
};

}

// Linear scan of the table. The first matching name handles the message.
bool receive_page_message(const std::shared_ptr<WindowCore>& window, WebKitUserMessage* message) {
    const char* name = webkit_user_message_get_name(message);
    for (const auto& entry : kMessages) {
        if (g_strcmp0(name, entry.name) != 0) continue;
        entry.handler(window, message);
        return true;
    }
    return false;
}

// Sent with no callback, so no reply is awaited.
void send_label(const std::shared_ptr<WindowCore>& window) {
    webkit_web_view_send_message_to_page(
        window->view, webkit_user_message_new(protocol::label, g_variant_new("(s)", window->options.label.c_str())),
        nullptr, nullptr, nullptr);
}

}
