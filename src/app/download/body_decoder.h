#pragma once
#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/download/body_coding.h"
#include "util/gobject_ptr.h"
#include "util/result.h"

namespace vorn::download {

// Why a response's status says it is not the whole file: outside 2xx, no body (204, 205), or a
// part (206), which neither road ever asks for. The whole message, for both roads.
std::optional<std::string> refused_status(guint status);

// Why the Content-Length headers leave the body's end unknown: lines or values that differ.
std::optional<std::string> conflicting_lengths(SoupMessageHeaders* headers);

// Why a response with a success status is still not the file, or nothing: lengths that differ
// (the body's end cannot be known), content codings that cannot be undone.
std::optional<std::string> unusable_response(SoupMessage* message);

// A response body as the task reads it: raw bytes from the response's stream (for a chunked
// HTTP/1.1 body, from the connection's buffered stream beneath it, whose framing is read here),
// decoded as browsers do when the Content-Encoding lists gzip or deflate (a body in codings never
// asked for is saved as served), and checked at its end for being whole.
class BodyDecoder {
public:
    BodyDecoder(SoupMessage* message, GObjectPtr<GInputStream> body);
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Where the raw bytes come from.
    GInputStream* source() const { return connection_ ? connection_.get() : body_.get(); }
    // Whether the body is read beneath the client: the client's own reading of the message must
    // then be called off before the body is let go.
    bool reads_connection() const { return static_cast<bool>(connection_); }
    // Takes the next raw bytes, which must stay valid until `next` has given out all it has; an
    // error for bytes that are not a valid body.
    Status feed(std::string_view raw);
    // Whether the body has ended by its own framing (the connection may stay open).
    bool ended() const { return framing_ && framing_->done(); }
    // The source has ended: an error when the body was cut short although its connection ended
    // cleanly (short of its Content-Length, between two chunks).
    Status finish();
    // The next body bytes, valid until the next call; empty when all that was fed is given out.
    // After `finish`, an error for a compressed stream that is not whole.
    Result<std::string_view> next();
    // A read failure of the source, in words.
    std::string error_text(const GError* error) const;

private:
    GObjectPtr<GInputStream> body_;
    GObjectPtr<GInputStream> connection_;
    std::optional<ChunkedFraming> framing_;
    std::optional<ContentDecoder> decoder_;
    std::optional<std::uint64_t> declared_;  // Content-Length of an uncompressed, unframed body
    std::uint64_t received_ = 0;
    bool at_end_ = false;
    std::string_view ready_;  // fed bytes not yet given out, when nothing decodes them
    std::string framed_;      // body bytes out of the framing
};

}
