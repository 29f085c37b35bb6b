#include "app/http/client.h"

#include <memory>
#include <utility>

#include "util/url.h"

namespace vorn::http {

unsigned Response::status() const { return soup_message_get_status(message_.get()); }

std::string Response::status_display() const {
    return std::to_string(status()) + " " + soup_status_get_phrase(status());
}

std::optional<std::string> Response::location() const {
    const char* value = soup_message_headers_get_one(soup_message_get_response_headers(message_.get()), "Location");
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> Response::disposition_filename() const {
    return http::disposition_filename(soup_message_get_response_headers(message_.get()));
}

std::optional<std::string> disposition_filename(SoupMessageHeaders* headers) {
    GHashTable* params = nullptr;
    // The parser prefers an RFC 5987 "filename*" and keeps only the last path piece.
    if (!headers || !soup_message_headers_get_content_disposition(headers, nullptr, &params)) return std::nullopt;
    CPtr<GHashTable, g_hash_table_destroy> owned(params);
    if (const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "filename")); value && *value)
        return std::string(value);
    return std::nullopt;
}

namespace {
// Each character of a Latin-1 text as the byte it stands for; the text as it stands when it holds
// a character beyond Latin-1, and so is not in that form.
std::string latin1_bytes(const char* text) {
    if (!g_utf8_validate(text, -1, nullptr)) return text;
    std::string bytes;
    for (const char* at = text; *at; at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        if (c > 0xFF) return text;
        bytes += static_cast<char>(c);
    }
    return bytes;
}
}

std::optional<std::string> engine_disposition_filename(SoupMessageHeaders* headers) {
    const char* value = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (!value) return std::nullopt;
    CPtr<SoupMessageHeaders, soup_message_headers_unref> served(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_append(served.get(), "Content-Disposition", latin1_bytes(value).c_str());
    return disposition_filename(served.get());
}

namespace {
struct Pending {
    Response response;
    Client::Sent sent;
};

void on_sent(GObject* session, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GErrorSlot error;
    auto body = adopt_gobject(soup_session_send_finish(SOUP_SESSION(session), result, error.out()));
    if (!body) return pending->sent(std::move(pending->response), Err{std::string(error.message())});
    pending->sent(std::move(pending->response), std::move(body));
}
}

namespace {
struct GoingOut {
    std::function<void()> run;
    void once() {
        if (auto run_now = std::exchange(run, nullptr)) run_now();
    }
};

void on_starting(SoupMessage*, gpointer data) { static_cast<GoingOut*>(data)->once(); }
void on_network_event(SoupMessage*, GSocketClientEvent, GIOStream*, gpointer data) {
    static_cast<GoingOut*>(data)->once();
}
}

unsigned Client::io_timeout() const { return soup_session_get_timeout(session_); }

void Client::get(const RequestUrl& url, const HeaderList& headers, GCancellable* cancellable,
                 std::function<void()> going_out, Sent sent) const {
    auto message = adopt_gobject(soup_message_new_from_uri(SOUP_METHOD_GET, url.get()));
    if (!message) return sent(Response(GObjectPtr<SoupMessage>()), Err{"Cannot send a request to " + url.text()});
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    auto* request_headers = soup_message_get_request_headers(message.get());
    // What the caller's decoder reads; anything else comes back as served.
    soup_message_headers_replace(request_headers, "Accept-Encoding", "gzip, deflate");
    for (const auto& [name, value] : headers)
        soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
    auto* raw = message.get();
    // Freed with the message, after its last signal.
    auto* going = new GoingOut{std::move(going_out)};
    g_object_set_data_full(G_OBJECT(raw), "vorn-going-out", going,
                           [](gpointer data) { delete static_cast<GoingOut*>(data); });
    g_signal_connect(raw, "network-event", G_CALLBACK(on_network_event), going);
    g_signal_connect(raw, "starting", G_CALLBACK(on_starting), going);
    auto* pending = new Pending{Response(std::move(message)), std::move(sent)};
    soup_session_send_async(session_, raw, G_PRIORITY_DEFAULT, cancellable, on_sent, pending);
}

namespace {
GObjectPtr<GProxyResolver>& configured_proxy() {
    static GObjectPtr<GProxyResolver> resolver;
    return resolver;
}

SoupSession*& built_session() {
    static SoupSession* session = nullptr;
    return session;
}
}

void use_proxy(const std::string& proxy_url) {
    auto& resolver = configured_proxy();
    resolver = {};
    // A value that does not parse is ignored, as the engine's proxy setting ignores it.
    if (!proxy_url.empty() && parse_url(proxy_url, UrlEscapes::decoded))
        resolver = adopt_gobject(g_simple_proxy_resolver_new(proxy_url.c_str(), nullptr));
    if (auto* session = built_session()) soup_session_set_proxy_resolver(session, proxy_resolver());
}

GProxyResolver* proxy_resolver() {
    auto& resolver = configured_proxy();
    return resolver ? resolver.get() : g_proxy_resolver_get_default();
}

Result<Client> shared_client() {
    static const Result<Client> client = []() -> Result<Client> {
        // Never freed: transfers may still be running while the process exits.
        auto* session = SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "max-conns", kMaxConnections, "max-conns-per-host",
                                                  kMaxConnectionsPerHost, "proxy-resolver", proxy_resolver(), nullptr));
        if (!session) return Err{std::string("Failed to build download HTTP client: no session")};
        built_session() = session;
        // The transfer's own idle limit is the one that applies, before the headers and between
        // chunks alike: the session's outlasts it, and only backs it up.
        soup_session_set_timeout(session, kSessionTimeoutSeconds);
        // The body is decoded by the task, which can tell a cut compressed stream from a whole one.
        soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
        return Client(session);
    }();
    return client;
}

}
