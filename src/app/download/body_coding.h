#pragma once
#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/gobject_ptr.h"
#include "util/result.h"

// The framing and content codings of a response body, apart from the HTTP library, so that they
// can be checked alone (they only need GIO's zlib converters).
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

enum class Coding { gzip, deflate };

// The codings a Content-Encoding value lists, in the order the server applied them ("identity"
// left out). A value that names any coding this cannot decode (br, zstd, ...), alone or among
// gzip and deflate, or lists more than a few, is an error: saved as served, such a body is a file
// that nothing opens.
Result<std::vector<Coding>> content_codings(std::string_view header);

// Undoes the listed codings, last applied first, as browsers do: every gzip member of a stream
// (several may follow one another), deflate with or without its zlib wrapper. Bytes go in with
// `push`; `pull` hands out at most kLargestPull decoded bytes at a time, so a small input that
// decodes to a huge one never sits in memory whole.
class ContentDecoder {
public:
    static constexpr std::size_t kLargestPull = 256 * 1024;

    explicit ContentDecoder(std::vector<Coding> codings);
    ContentDecoder(ContentDecoder&&) noexcept = default;
    ContentDecoder& operator=(ContentDecoder&&) noexcept = default;

    void push(std::string_view raw) { raw_.append(raw); }
    // The next decoded bytes, valid until the next call; empty once every pushed byte is used.
    // With `at_end` (nothing more will be pushed), an error when the coded stream is not whole;
    // an error also for bytes that are not what the codings say.
    Result<std::string_view> pull(bool at_end);

private:
    struct Stage {
        Coding coding;
        GObjectPtr<GConverter> converter;
        bool started = false;      // a stream or member has begun
        bool in_member = false;    // inside one, not at its end
        bool full_output = false;  // the last step filled its output: the converter may hold more
        bool need_more = false;    // the converter can go no further with the input it has
        std::string input;
        std::size_t offset = 0;
    };
    Status produce(std::size_t index, std::string& out, std::size_t limit, bool at_end);
    Status refill(std::size_t index, bool at_end, bool* got);
    Status step(Stage& stage, std::string& out, std::size_t limit);
    std::vector<Stage> stages_;  // the last applied coding first
    std::string raw_;
    std::string out_;
};

}
