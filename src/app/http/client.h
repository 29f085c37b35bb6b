#pragma once
#include <libsoup/soup.h>

#include <functional>
#include <optional>
#include <string>

#include "app/http/headers.h"
#include "app/http/request_url.h"
#include "util/gobject_ptr.h"
#include "util/result.h"

namespace vorn::http {

// Connections the HTTP session may hold: enough that a page's bursts of downloads from one
// host never wait for one another, few enough that a flood of them cannot exhaust the process's
// descriptors (each running download holds one connection and one file). Later ones queue.
constexpr int kMaxConnections = 256;
constexpr int kMaxConnectionsPerHost = 64;
// The session's own I/O timeout: longer than the transfers' idle limit (kIdleLimit, 5 minutes),
// which is the one meant to apply.
constexpr unsigned kSessionTimeoutSeconds = 6 * 60;

// A GET on its way: the message and, once the headers are in, its body.
class Response {
public:
    explicit Response(GObjectPtr<SoupMessage> message) : message_(std::move(message)) {}

    unsigned status() const;
    // The code and its standard reason phrase: "404 Not Found".
    std::string status_display() const;
    // The Location header as received, if any.
    std::optional<std::string> location() const;
    // The file name the response gives in Content-Disposition (filename* or filename), if any.
    std::optional<std::string> disposition_filename() const;
    SoupMessage* message() const { return message_.get(); }

private:
    GObjectPtr<SoupMessage> message_;
};

// The file name that response headers give in Content-Disposition (filename* or filename), if
// any: one parser for both download roads.
std::optional<std::string> disposition_filename(SoupMessageHeaders* headers);
// The same for the headers of a response the engine downloads: the engine hands their values over
// as Latin-1 text of the bytes its network process read, which is undone first, so that one
// header gives one name on both roads.
std::optional<std::string> engine_disposition_filename(SoupMessageHeaders* headers);

// The process's one HTTP client: a session shared by all downloads and icon fetches (one connection pool),
// used on the main thread only, where its asynchronous calls complete, so a thousand slow
// downloads cost no thread each. It asks for gzip and deflate bodies and leaves the decoding to
// the caller; it follows no redirect and sets no Referer. Its own I/O timeout outlasts the
// caller's idle limit, which decides when a silent server has waited long enough.
class Client {
public:
    // Starts one GET with exactly these headers besides the session's own; `going_out` runs once,
    // when the request leaves the session's queue (it begins to connect, or is written on a kept
    // connection); `sent` gets the response and its raw body stream, or the client's error text
    // (for a cancelled request, the cancellable's).
    using Sent = std::function<void(Response, Result<GObjectPtr<GInputStream>>)>;
    void get(const RequestUrl& url, const HeaderList& headers, GCancellable* cancellable,
             std::function<void()> going_out, Sent sent) const;
    void get(const RequestUrl& url, const HeaderList& headers, GCancellable* cancellable, Sent sent) const {
        get(url, headers, cancellable, nullptr, std::move(sent));
    }
    // The session's own I/O timeout in seconds.
    unsigned io_timeout() const;

private:
    friend Result<Client> shared_client();
    explicit Client(SoupSession* session) : session_(session) {}
    SoupSession* session_;  // lives as long as the process
};

// Built on first use, on the main thread, and kept for the process with the outcome of that one
// build.
Result<Client> shared_client();

// The proxy of every request the program makes itself (the downloads, the notification icons,
// the certificate probe), as the engine's: the configuration's `proxy_url` when it is set and
// parses as an address, else the system's. Main thread; applies to a client already built too.
void use_proxy(const std::string& proxy_url);
// The resolver to connect through: the configured proxy's, or the system's.
GProxyResolver* proxy_resolver();

}
