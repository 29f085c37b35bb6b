/*
 * Runs every download request on one background thread that owns a libsoup session and its main
 * context. download_client builds that thread once and waits until the session exists. get hands
 * each request to the session together with a heap-held Pending. on_sent takes the Pending back
 * and calls the caller's callback with the response and either its body stream or the error text.
 * post queues arbitrary work onto the same context.
 */
#include "app/download/http_client.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace vorn::download {

unsigned HttpResponse::status() const { return soup_message_get_status(message_.get()); }

std::string HttpResponse::status_display() const {
    return std::to_string(status()) + " " + soup_status_get_phrase(status());
}

std::optional<std::string> HttpResponse::location() const {
    const char* value = soup_message_headers_get_one(soup_message_get_response_headers(message_.get()), "Location");
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> HttpResponse::disposition_filename() const {
    GHashTable* params = nullptr;
    // The parser prefers an RFC 5987 "filename*" and keeps only the last path piece.
    if (!soup_message_headers_get_content_disposition(soup_message_get_response_headers(message_.get()), nullptr,
                                                      &params))
        return std::nullopt;
    // Frees the parameter table on every return path below.
    CPtr<GHashTable, g_hash_table_destroy> owned(params);
    // An empty filename counts as no name.
    if (const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "filename")); value && *value)
        return std::string(value);
    return std::nullopt;
}

std::optional<uint64_t> HttpResponse::declared_length() const {
    auto* headers = soup_message_get_response_headers(message_.get());
    // A chunked or close-delimited body declares no length, so only an explicit Content-Length
    // gives one.
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
    return static_cast<uint64_t>(soup_message_headers_get_content_length(headers));
}

struct DownloadClient::Core {
    GMainContext* context = nullptr;
    SoupSession* session = nullptr;
};

namespace {
// Takes back the std::function that post allocated, so each one is freed after it has run;
// G_SOURCE_REMOVE makes it run only once.
gboolean run_posted(gpointer data) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
    (*work)();
    return G_SOURCE_REMOVE;
}

struct Pending {
    HttpResponse response;
    DownloadClient::Sent sent;
};

// Owns the Pending that get allocated, so it is freed after `sent` returns on either branch.
void on_sent(GObject* session, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GErrorSlot error;
    auto body = adopt_gobject(soup_session_send_finish(SOUP_SESSION(session), result, error.out()));
    if (!body) return pending->sent(std::move(pending->response), Err{std::string(error.message())});
    pending->sent(std::move(pending->response), std::move(body));
}

// Runs the transfer thread's loop for the rest of the process; the session is made on it, so its
// callbacks arrive there.
void run_transfer_thread(DownloadClient::Core* core, std::promise<void>* ready) {
    // Made thread-default before the session is built, so the session's asynchronous callbacks
    // dispatch on this thread's context.
    g_main_context_push_thread_default(core->context);
    core->session = SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "max-conns", kMaxConnections, "max-conns-per-host",
                                              kMaxConnectionsPerHost, nullptr));
    // Without the decoder the session neither asks for nor undoes a Content-Encoding.
    soup_session_remove_feature_by_type(core->session, SOUP_TYPE_CONTENT_DECODER);
    // Signals only after `session` is set, so callers that go on after the wait find a usable
    // session.
    ready->set_value();
    GMainLoop* loop = g_main_loop_new(core->context, FALSE);
    g_main_loop_run(loop);
}
}

void DownloadClient::post(std::function<void()> work) const {
    g_main_context_invoke_full(core_->context, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                               nullptr);
}

// If the URL gives no message, `sent` runs at once on the calling thread with an empty response
// and the error text.
void DownloadClient::get(const Url& url, const HeaderList& headers, Sent sent) const {
    auto message = adopt_gobject(soup_message_new_from_uri(SOUP_METHOD_GET, url.get()));
    if (!message) return sent(HttpResponse(GObjectPtr<SoupMessage>()), Err{"Cannot send a request to " + url.text()});
    // Redirects come back as plain 3xx responses whose Location the caller reads.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    auto* request_headers = soup_message_get_request_headers(message.get());
    // Replace, not append: a name listed twice keeps its last value.
    for (const auto& [name, value] : headers) soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
    // The raw pointer is taken before the message moves into the Pending that keeps it alive.
    auto* raw = message.get();
    auto* pending = new Pending{HttpResponse(std::move(message)), std::move(sent)};
    soup_session_send_async(core_->session, raw, G_PRIORITY_DEFAULT, nullptr, on_sent, pending);
}

Result<DownloadClient> download_client() {
    // A function-local static is built once even under concurrent first calls, and a failed build
    // is also kept and returned every time.
    static const Result<DownloadClient> client = []() -> Result<DownloadClient> {
        // Never freed: transfers may still be running while the process exits.
        auto* core = new DownloadClient::Core{g_main_context_new(), nullptr};
        // The promise lives on this stack; the wait below keeps it alive until the thread has set
        // it.
        std::promise<void> ready;
        try {
            std::thread(run_transfer_thread, core, &ready).detach();
        } catch (const std::system_error& error) {
            return Err{std::string("Failed to build download HTTP client: ") + error.what()};
        }
        ready.get_future().wait();
        return DownloadClient(core);
    }();
    return client;
}

}
