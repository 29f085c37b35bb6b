#pragma once
#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn::test {

struct Request {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

struct Response {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// An HTTP server on 127.0.0.1 (a free port), served from its own thread and main context so
// that code under test may block the calling thread. Handlers run on the server thread.
class LoopbackServer {
public:
    using Handler = std::function<Response(const Request&)>;
    // Full control over the message, for streaming bodies or dropping connections.
    using RawHandler = std::function<void(SoupServer*, SoupServerMessage*, const Request&)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void route(std::string path, Handler handler);
    void route_raw(std::string path, RawHandler handler);
    void serve(std::string path, std::string body, std::string content_type = "text/html; charset=utf-8");

    uint16_t port() const { return port_; }
    std::string origin() const;                    // "http://127.0.0.1:PORT"
    std::string url(std::string_view path) const;  // origin + path
    std::vector<Request> requests() const;
    // Runs `work` on the server thread and waits for it.
    void run_on_server(std::function<void()> work);

    // For raw handlers: takes the connection away from the server, writes `bytes` to it as they
    // stand (a status line, headers and as much body as wanted) and closes it, so a client sees
    // the connection end wherever the bytes end.
    static void reply_raw_and_close(SoupServerMessage* message, std::string_view bytes);

    // Answers `path` with `bytes` as they stand (a status line, headers, part of a body) and then
    // sends nothing more, holding the connection open until the server goes away: a stalled server.
    void route_stalled(std::string path, std::string bytes);
    // Closes every stalled connection.
    void close_stalled();

private:
    void handle(SoupServerMessage* message, const char* path);
    void close_held();
    static void on_request(SoupServer*, SoupServerMessage*, const char*, GHashTable*, gpointer);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    SoupServer* server_ = nullptr;
    std::thread thread_;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::map<std::string, RawHandler> raw_routes_;
    std::vector<Request> requests_;
    std::vector<GIOStream*> held_;  // stalled connections; server thread only
};

}
