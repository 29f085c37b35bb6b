#pragma once
#include <libsoup/soup.h>

#include <cstddef>
#include <optional>
#include <string>

#include "app/download/request_headers.h"
#include "app/download/url.h"
#include "util/gobject_ptr.h"
#include "util/result.h"

namespace vorn::download {

// One response whose body is read in order, chunk by chunk, on the calling thread.
class HttpResponse {
public:
    HttpResponse(GObjectPtr<SoupMessage> message, GObjectPtr<GInputStream> body);

    unsigned status() const;
    // The code and its standard reason phrase: "404 Not Found".
    std::string status_display() const;
    // The Location header as received, if any.
    std::optional<std::string> location() const;
    // Reads at most `size` bytes; 0 at the end of the body; the client's error text on failure.
    Result<size_t> read(char* buffer, size_t size);

private:
    GObjectPtr<SoupMessage> message_;
    GObjectPtr<GInputStream> body_;
};

// The process's one download client: a session shared by all downloads (one connection pool),
// used through its blocking calls from the task's own thread. It sends no Accept-Encoding and
// decodes nothing, so a body is saved as served; it follows no redirect and sets no Referer.
class DownloadClient {
public:
    // Sends one GET with exactly these headers besides the session's own; a transport failure
    // gives the client's error text.
    Result<HttpResponse> get(const Url& url, const HeaderList& headers) const;

private:
    friend Result<DownloadClient> download_client();
    explicit DownloadClient(GObjectPtr<SoupSession> session) : session_(std::move(session)) {}
    GObjectPtr<SoupSession> session_;
};

// Built on first use and kept for the process, with the outcome of that one build.
Result<DownloadClient> download_client();

}
