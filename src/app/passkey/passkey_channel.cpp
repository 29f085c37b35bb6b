#include "app/passkey/passkey_channel.h"

#include <webkit2/webkit2.h>

#include <variant>

#include "app/passkey/ceremony.h"
#include "app/passkey/create_ceremony.h"
#include "app/passkey/get_ceremony.h"
#include "app/passkey/replies.h"
#include "app/passkey/requests.h"
#include "framework/main_thread.h"
#include "platform/passkey/focus_loan.h"
#include "util/gobject_data.h"
#include "util/gobject_ptr.h"
#include "util/url.h"

namespace vorn::passkey {
namespace {

constexpr ObjectKey<std::string> kStoreKey{"vorn-passkey-store"};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::optional<std::string> installed_store(WebKitWebView* view) {
    if (!view) return std::nullopt;
    auto* path = attached(view, kStoreKey);
    if (!path) return std::nullopt;
    return *path;
}

struct Message {
    const kiln::ChannelMessage& channel;
    std::uint64_t request = 0;
    std::filesystem::path store_path;
    ReplyPtr reply;
};

// A document that posts while its view is already on the way to another origin (from its
// pagehide handler, say) must not start anything the user would take for the next site's.
bool still_showing(WebKitWebView* view, const PageOrigin& origin) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    auto shown = uri ? page_origin(uri) : std::nullopt;
    return shown && shown->text() == origin.text();
}

// Only a page whose window is the active one may start a ceremony, and only one at a time.
void start_ceremony(const std::shared_ptr<Authenticator>& authenticator, Message& message,
                    const std::variant<Request::Create, Request::Get>& request) {
    auto& reply = *message.reply;
    const kiln::Window& window = message.channel.window;
    if (!authenticator->available()) return reply.send_error(PasskeyError::NotAllowedError);
    GtkWindow* page_window = window.destroyed() ? nullptr : window.gtk_window();
    // A prompt of ours that was just withdrawn may still hold the window's focus.
    if (!page_window || !platform::passkey::holds_focus(page_window))
        return reply.send_error(PasskeyError::NotAllowedError);
    if (auto stale = cancel(is_stale)) end_ceremony(std::move(*stale));
    auto token = claim_ceremony(message.request, window.webview());
    if (!token) return reply.send_error(PasskeyError::NotAllowedError);
    reply.bind(*token);

    auto origin = page_origin(message.channel.caller.origin);
    if (!origin || !still_showing(window.webview(), *origin)) return reply.send_error(PasskeyError::NotAllowedError);
    CeremonyStart start{message.store_path, *origin, window, *token, message.reply, authenticator};
    std::visit(Overloaded{[&](const Request::Create& create) { create_passkey(start, create.options); },
                          [&](const Request::Get& get) { get_assertion(start, get.options); }},
               request);
}

void receive_known(const std::shared_ptr<Authenticator>& authenticator, const kiln::ChannelMessage& channel,
                   const ReplyPtr& reply);

void receive(const std::shared_ptr<Authenticator>& authenticator, const kiln::ChannelMessage& channel) {
    auto reply = std::make_shared<Reply>(channel.reply);
    WebKitWebView* view = channel.window.destroyed() ? nullptr : channel.window.webview();
    auto store = installed_store(view);
    if (!store) return reply->send_error(PasskeyError::NotAllowedError);
    if (channel.text.size() > kMaxRequestBytes) return reply->send_error(PasskeyError::TypeError);
    auto envelope = read_envelope(channel.text);
    if (!envelope) return reply->send_error(PasskeyError::TypeError);
    if (!channel.caller.main_frame) return reply->send_error(PasskeyError::NotAllowedError);
    // A document its frame has left (or is leaving), or one with an opaque origin, speaks for no
    // relying party. A cancel only ends a ceremony of this view under its number, and a page
    // sends one from its pagehide to close its prompt, so it counts from such a document too.
    bool cancel_request = std::holds_alternative<Request::Cancel>(envelope->request.kind);
    if (!cancel_request && !channel.caller.trusted()) return reply->send_error(PasskeyError::NotAllowedError);

    // Everything but a cancel needs the availability answer, which the first request waits for.
    if (!cancel_request && !authenticator->availability_known()) {
        auto later = std::make_shared<kiln::ChannelMessage>(channel);
        return authenticator->probe_availability(channel.window.app(), *store, [authenticator, later, reply] {
            receive_known(authenticator, *later, reply);
        });
    }
    receive_known(authenticator, channel, reply);
}

void receive_known(const std::shared_ptr<Authenticator>& authenticator, const kiln::ChannelMessage& channel,
                   const ReplyPtr& reply) {
    WebKitWebView* view = channel.window.destroyed() ? nullptr : channel.window.webview();
    auto store = installed_store(view);
    if (!store) return reply->send_error(PasskeyError::NotAllowedError);
    auto envelope = read_envelope(channel.text);
    if (!envelope) return reply->send_error(PasskeyError::TypeError);
    Message message{channel, envelope->id, *store, reply};
    std::visit(Overloaded{
                   [&](const Request::Available&) { reply->send(availability_reply(authenticator->available())); },
                   [&](const Request::Cancel&) {
                       auto taken = cancel(
                           [&](const Ceremony& c) { return c.request == message.request && c.web_view == view; });
                       if (taken) end_ceremony(std::move(*taken));
                       reply->send(cancel_reply());
                   },
                   [&](const Request::Create& create) { start_ceremony(authenticator, message, create); },
                   [&](const Request::Get& get) { start_ceremony(authenticator, message, get); },
               },
               envelope->request.kind);
}

}

void register_passkey_channel(kiln::Builder& builder, UserVerification verification) {
    auto authenticator = std::make_shared<Authenticator>(std::move(verification));
    builder.channel(kPasskeyChannel,
                    [authenticator](const kiln::ChannelMessage& message) { receive(authenticator, message); });
}

void install_passkey_handler(const kiln::Window& window, const std::string& store_path) {
    if (!kiln::is_main_thread() || window.destroyed()) return;
    WebKitWebView* view = window.webview();
    if (!view) return;
    attach(view, kStoreKey, store_path);
}

std::optional<PageOrigin> page_origin(const std::string& text) {
    auto parts = parse_url(text);
    if (!parts || parts->host.empty()) return std::nullopt;
    PageOrigin origin;
    origin.scheme = parts->scheme;
    origin.host = parts->host;
    if (origin.host.find(':') != std::string::npos) origin.host = "[" + origin.host + "]";
    int port = parts->port;
    if (port > 0 && port <= 65535 && port != default_port(origin.scheme))
        origin.port = static_cast<std::uint16_t>(port);
    return origin;
}

}
