/*
 * Runs a libsoup HTTP server on an ephemeral loopback port from a dedicated thread with its own
 * GMainContext, so a test's own thread may block while requests are served. The constructor waits
 * on a promise for the bound port, and fails if it gets 0. handle() records each request under the
 * mutex, then dispatches to a raw route, else a plain route, else a 404. run_on_server marshals
 * work onto the server context and blocks until it has run; the destructor uses it to quit the
 * loop before joining. Stalled connections live in held_ and are touched only on the server
 * thread.
 */
#include "loopback_server.h"

#include <condition_variable>
#include <future>
#include <stdexcept>

namespace vorn::test {

namespace {
// Header names are lower-cased so lookups ignore case, e.g. "Content-Type" is stored as
// "content-type"; a header that appears twice keeps only the last value, since the map entry is
// overwritten.
Request read_request(SoupServerMessage* message, const char* path) {
    Request request;
    request.method = soup_server_message_get_method(message);
    request.path = path;
    GUri* uri = soup_server_message_get_uri(message);
    if (const char* query = g_uri_get_query(uri)) request.query = query;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        std::string key = name;
        for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
        request.headers[key] = value;
    }
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    if (body && body->length > 0) request.body.assign(body->data, static_cast<size_t>(body->length));
    return request;
}
}

LoopbackServer::LoopbackServer() {
    std::promise<uint16_t> ready;
    auto port = ready.get_future();
    // The lambda captures `ready` by reference, which stays valid because the constructor blocks
    // in port.get() until set_value has run.
    thread_ = std::thread([this, &ready] {
        context_ = g_main_context_new();
        // Made the thread default so the server's sources attach to this context rather than to
        // the global default one.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        server_ = soup_server_new("server-header", "vorn-test", nullptr);
        soup_server_add_handler(server_, nullptr, &LoopbackServer::on_request, this, nullptr);
        GError* error = nullptr;
        GInetAddress* address = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        // Port 0 lets the system pick a free port; the real one is read back from the server's
        // listening URIs below.
        GSocketAddress* socket_address = g_inet_socket_address_new(address, 0);
        g_object_unref(address);
        bool ok = soup_server_listen(server_, socket_address, static_cast<SoupServerListenOptions>(0), &error);
        g_object_unref(socket_address);
        uint16_t bound = 0;
        if (ok) {
            GSList* uris = soup_server_get_uris(server_);
            bound = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        } else {
            g_error_free(error);
        }
        // 0 tells the constructor that listening failed; the value is set before the loop runs so
        // the constructor can return while serving goes on.
        ready.set_value(bound);
        if (ok) g_main_loop_run(loop_);
        // Reached once the loop has quit or listening failed; held streams are closed here, before
        // the server disconnects, because only this thread touches them.
        close_held();
        soup_server_disconnect(server_);
        g_object_unref(server_);
        g_main_context_pop_thread_default(context_);
        g_main_loop_unref(loop_);
    });
    port_ = port.get();
    // On failure the thread has already passed set_value and is tearing down, so it is joined
    // before throwing.
    if (port_ == 0) {
        thread_.join();
        throw std::runtime_error("loopback server could not listen");
    }
}

LoopbackServer::~LoopbackServer() {
    // Quitting has to happen on the server context; run_on_server returns only after it ran, so
    // the join below does not wait on a live loop.
    run_on_server([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_context_unref(context_);
}

// Call lives on this stack frame; handing its address to another thread works because done.wait()
// does not return until the callback has finished with it.
void LoopbackServer::run_on_server(std::function<void()> work) {
    struct Call {
        std::function<void()> work;
        std::promise<void> done;
    } call{std::move(work), {}};
    auto done = call.done.get_future();
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            call->work();
            call->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &call);
    done.wait();
}

// Registering a path again replaces its earlier handler; takes the mutex because handle() reads
// the maps from the server thread.
void LoopbackServer::route(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
}

void LoopbackServer::route_raw(std::string path, RawHandler handler) {
    std::lock_guard lock(mutex_);
    raw_routes_[std::move(path)] = std::move(handler);
}

// Body and content type are moved into the closure and copied into each response, so the same path
// answers identically every time.
void LoopbackServer::serve(std::string path, std::string body, std::string content_type) {
    route(std::move(path), [body = std::move(body), content_type = std::move(content_type)](const Request&) {
        Response response;
        response.body = body;
        response.content_type = content_type;
        return response;
    });
}

// Once the connection is stolen libsoup no longer manages it; write errors are ignored, and
// closing the stream is what gives the client its abrupt end.
void LoopbackServer::reply_raw_and_close(SoupServerMessage* message, std::string_view bytes) {
    GIOStream* stream = soup_server_message_steal_connection(message);
    GOutputStream* output = g_io_stream_get_output_stream(stream);
    g_output_stream_write_all(output, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
}

void LoopbackServer::route_stalled(std::string path, std::string bytes) {
    route_raw(std::move(path),
              [this, bytes = std::move(bytes)](SoupServer*, SoupServerMessage* message, const Request&) {
                  // Runs on the server thread, so held_ is changed without the mutex; the stolen
                  // stream's reference is kept until close_held.
                  GIOStream* stream = soup_server_message_steal_connection(message);
                  g_output_stream_write_all(g_io_stream_get_output_stream(stream), bytes.data(), bytes.size(), nullptr,
                                            nullptr, nullptr);
                  held_.push_back(stream);
              });
}

void LoopbackServer::close_held() {
    for (auto* stream : held_) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
    held_.clear();
}

// held_ belongs to the server thread, so closing is marshalled there and this call waits for it.
void LoopbackServer::close_stalled() {
    run_on_server([this] { close_held(); });
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackServer::url(std::string_view path) const { return origin() + std::string(path); }

std::vector<Request> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// `self` is the server object registered as user data in the constructor.
void LoopbackServer::on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
    static_cast<LoopbackServer*>(self)->handle(message, path);
}

void LoopbackServer::handle(SoupServerMessage* message, const char* path) {
    // The request is recorded before dispatch, so requests() also lists requests whose raw handler
    // drops the connection.
    Request request = read_request(message, path);
    Handler handler;
    RawHandler raw;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // Handlers are copied under the lock and called after it is released, so a handler can
        // call route() without deadlocking; a raw route wins over a plain one for the same path.
        if (auto it = raw_routes_.find(request.path); it != raw_routes_.end()) raw = it->second;
        else if (auto found = routes_.find(request.path); found != routes_.end()) handler = found->second;
    }
    if (raw) {
        raw(server_, message, request);
        return;
    }
    Response response;
    if (handler) {
        response = handler(request);
    } else {
        response.status = 404;
        response.body = "not found";
        response.content_type = "text/plain";
    }
    // A null reason phrase leaves libsoup to use the standard text for the status.
    soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
    auto* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // SOUP_MEMORY_COPY is needed because `response` is local and dies when this returns.
    soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                     response.body.size());
}

}
