#pragma once
#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/gobject_ptr.h"
#include "util/result.h"

namespace vorn::download {

// A response body as the task reads it: decoded, as browsers do, when the response's
// Content-Encoding is gzip or deflate (anything else is saved as served), and checked at its end
// for being whole.
class BodyDecoder {
public:
    BodyDecoder(SoupMessage* message, GObjectPtr<GInputStream> raw);

    GInputStream* stream() const { return decoded_ ? decoded_.get() : raw_.get(); }
    // A read failure of `stream()` in words: a compressed stream that ends early says so.
    std::string error_text(const GError* error) const;
    // Counts what `stream()` delivered.
    void received(std::size_t count) { received_ += count; }
    // After the stream's end: an error when the body was cut short although its connection ended
    // cleanly (short of its Content-Length). A compressed stream checks its own end.
    Status check_complete() const;

private:
    GObjectPtr<GInputStream> raw_;
    GObjectPtr<GInputStream> decoded_;
    std::optional<std::uint64_t> declared_;  // Content-Length of an uncompressed body
    std::uint64_t received_ = 0;
};

}
