#pragma once
#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/gobject_ptr.h"
#include "util/result.h"

namespace vorn::download {

// The chunked framing of an HTTP/1.1 body, read from the connection itself: the HTTP library
// takes a connection that ends between two chunks for a whole body, this knows better.
class ChunkedFraming {
public:
    // Appends the body bytes among `raw` to `out`; an error for framing that is not HTTP's.
    Status feed(std::string_view raw, std::string& out);
    // Whether the closing empty chunk and the trailers have come.
    bool done() const { return state_ == State::done; }

private:
    enum class State { size, data, data_end, trailer, done };
    Status end_of_line();
    State state_ = State::size;
    std::string line_;
    std::uint64_t left_ = 0;
};

// A response body as the task reads it: raw bytes from the response's stream (for a chunked
// HTTP/1.1 body, from the connection's buffered stream beneath it, whose framing is read here),
// decoded as browsers do when the Content-Encoding is gzip or deflate (anything else is saved as
// served), and checked at its end for being whole.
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
    // The body bytes among the next raw bytes: a view of `raw` itself or of a buffer of its own,
    // valid until the next call. An error for bytes that are not a valid body.
    Result<std::string_view> feed(std::string_view raw);
    // Whether the body has ended by its own framing (the connection may stay open).
    bool ended() const { return framing_ && framing_->done(); }
    // At the source's end: the last body bytes, or an error when the body was cut short although
    // its connection ended cleanly (short of its Content-Length, between two chunks, inside a
    // compressed stream).
    Result<std::string_view> finish();
    // A read failure of the source, in words.
    std::string error_text(const GError* error) const;

private:
    Result<std::string_view> decompress(std::string_view input, bool at_end);
    GObjectPtr<GInputStream> body_;
    GObjectPtr<GInputStream> connection_;
    std::optional<ChunkedFraming> framing_;
    GObjectPtr<GConverter> decompressor_;
    bool decompressed_all_ = false;
    std::optional<std::uint64_t> declared_;  // Content-Length of an uncompressed, unframed body
    std::uint64_t received_ = 0;
    std::string framed_;  // body bytes out of the framing
    std::string out_;     // decompressed bytes
};

}
