#pragma once
#include <libsoup/soup.h>

#include <functional>
#include <optional>
#include <string>

#include "app/download/request_headers.h"
#include "app/download/url.h"
#include "util/gobject_ptr.h"
#include "util/result.h"

namespace vorn::download {

// Connections the download session may hold: enough that a page's parallel downloads never wait
// for one another, few enough that a flood of them cannot exhaust the process's descriptors.
constexpr int kMaxConnections = 256;
constexpr int kMaxConnectionsPerHost = 32;

// A GET on its way: the message and, once the headers are in, its body.
class HttpResponse {
public:
    explicit HttpResponse(GObjectPtr<SoupMessage> message) : message_(std::move(message)) {}

    unsigned status() const;
    // The code and its standard reason phrase: "404 Not Found".
    std::string status_display() const;
    // The Location header as received, if any.
    std::optional<std::string> location() const;
    // The file name the response gives in Content-Disposition (filename* or filename), if any.
    std::optional<std::string> disposition_filename() const;
    // The body's length when the response declares it (Content-Length, no chunking).
    std::optional<uint64_t> declared_length() const;
    SoupMessage* message() const { return message_.get(); }

private:
    GObjectPtr<SoupMessage> message_;
};

// The process's one download client: a session shared by all downloads (one connection pool),
// owned by a thread of its own on which every transfer runs through the session's asynchronous
// calls, so a thousand slow downloads cost no thread each. It sends no Accept-Encoding and
// decodes nothing, so a body is saved as served; it follows no redirect and sets no Referer.
class DownloadClient {
public:
    // Runs `work` on the transfer thread, after what was posted before.
    void post(std::function<void()> work) const;
    // Starts one GET with exactly these headers besides the session's own; `sent` runs on the
    // transfer thread with the response and its body stream, or the client's error text.
    using Sent = std::function<void(HttpResponse, Result<GObjectPtr<GInputStream>>)>;
    void get(const Url& url, const HeaderList& headers, Sent sent) const;

    struct Core;

private:
    friend Result<DownloadClient> download_client();
    explicit DownloadClient(Core* core) : core_(core) {}
    Core* core_;  // lives as long as the process
};

// Built on first use and kept for the process, with the outcome of that one build.
Result<DownloadClient> download_client();

}
