#include "app/download/body_decoder.h"

#include <optional>

namespace vorn::download {

namespace {
// No chunk-size line or trailer of a real server comes near this.
constexpr std::size_t kLongestLine = 8192;
constexpr std::string_view kCut = "Connection terminated unexpectedly";

std::string lower_trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    return lower;
}

// The connection's buffered stream beneath the client's chunked body stream, where the chunk
// framing can still be read; nothing when the streams are not laid out as expected.
GObjectPtr<GInputStream> framed_stream(GInputStream* body) {
    if (!G_IS_FILTER_INPUT_STREAM(body)) return {};
    GInputStream* chunked = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(body));
    if (!chunked || !G_IS_FILTER_INPUT_STREAM(chunked) ||
        std::string_view(G_OBJECT_TYPE_NAME(chunked)) != "SoupBodyInputStream")
        return {};
    GInputStream* connection = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(chunked));
    if (!connection || !G_IS_POLLABLE_INPUT_STREAM(connection)) return {};
    return retain_gobject(connection);
}

std::optional<GZlibCompressorFormat> compression(SoupMessage* message) {
    const char* encoding = soup_message_headers_get_one(soup_message_get_response_headers(message), "Content-Encoding");
    if (!encoding) return std::nullopt;
    const auto name = lower_trimmed(encoding);
    if (name == "gzip" || name == "x-gzip") return G_ZLIB_COMPRESSOR_FORMAT_GZIP;
    if (name == "deflate") return G_ZLIB_COMPRESSOR_FORMAT_ZLIB;
    return std::nullopt;
}

// The size of a chunk-size line ("1a2b", "1a2b;name=value"), or nothing.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
    line = line.substr(0, line.find(';'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.size() > 15) return std::nullopt;
    std::uint64_t size = 0;
    for (char c : line) {
        const int digit = g_ascii_xdigit_value(c);
        if (digit < 0) return std::nullopt;
        size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    return size;
}
}

Status ChunkedFraming::end_of_line() {
    std::string_view line = line_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    switch (state_) {
    case State::size: {
        auto size = chunk_size(line);
        if (!size) return Err{std::string("malformed chunk size")};
        left_ = *size;
        state_ = left_ > 0 ? State::data : State::trailer;
        break;
    }
    case State::data_end:
        if (!line.empty()) return Err{std::string("malformed chunk end")};
        state_ = State::size;
        break;
    case State::trailer:
        if (line.empty()) state_ = State::done;
        break;
    case State::data:
    case State::done:
        break;
    }
    line_.clear();
    return success();
}

Status ChunkedFraming::feed(std::string_view raw, std::string& out) {
    while (!raw.empty() && state_ != State::done) {
        if (state_ == State::data) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, raw.size()));
            out.append(raw.substr(0, take));
            raw.remove_prefix(take);
            left_ -= take;
            if (left_ == 0) state_ = State::data_end;
            continue;
        }
        const size_t newline = raw.find('\n');
        line_.append(raw.substr(0, newline));
        if (line_.size() > kLongestLine) return Err{std::string("malformed chunk framing")};
        if (newline == std::string_view::npos) return success();
        raw.remove_prefix(newline + 1);
        if (auto ended = end_of_line(); !ended.ok()) return ended;
    }
    return success();
}

BodyDecoder::BodyDecoder(SoupMessage* message, GObjectPtr<GInputStream> body) : body_(std::move(body)) {
    auto* headers = soup_message_get_response_headers(message);
    const bool chunked = soup_message_get_http_version(message) == SOUP_HTTP_1_1 &&
                         soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED;
    if (chunked) connection_ = framed_stream(body_.get());
    if (connection_) framing_.emplace();
    if (auto format = compression(message)) {
        decompressor_ = adopt_gobject(G_CONVERTER(g_zlib_decompressor_new(*format)));
        return;
    }
    if (!connection_ && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        declared_ = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

Result<std::string_view> BodyDecoder::decompress(std::string_view input, bool at_end) {
    out_.clear();
    if (decompressed_all_) return std::string_view();  // what follows the stream is not body
    char buffer[64 * 1024];
    for (;;) {
        gsize read = 0;
        gsize written = 0;
        GErrorSlot error;
        const auto flags = at_end ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS;
        const auto result = g_converter_convert(decompressor_.get(), input.data(), input.size(), buffer, sizeof buffer,
                                                flags, &read, &written, error.out());
        if (result == G_CONVERTER_ERROR) {
            if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT)) {
                if (at_end) return Err{std::string("the compressed body ends early")};
                return std::string_view(out_);
            }
            return Err{std::string("the compressed body is damaged: ") + error.message()};
        }
        out_.append(buffer, written);
        input.remove_prefix(read);
        if (result == G_CONVERTER_FINISHED) {
            decompressed_all_ = true;
            return std::string_view(out_);
        }
        if (input.empty() && written == 0 && !at_end) return std::string_view(out_);
        if (input.empty() && at_end && written == 0) return Err{std::string("the compressed body ends early")};
    }
}

Result<std::string_view> BodyDecoder::feed(std::string_view raw) {
    received_ += raw.size();
    std::string_view body = raw;
    if (framing_) {
        framed_.clear();
        if (auto framed = framing_->feed(raw, framed_); !framed.ok()) return Err{framed.error()};
        body = framed_;
    }
    if (!decompressor_) return body;
    return decompress(body, false);
}

Result<std::string_view> BodyDecoder::finish() {
    if (framing_ && !framing_->done()) return Err{std::string(kCut)};
    if (declared_ && received_ < *declared_) return Err{std::string(kCut)};
    if (!decompressor_ || decompressed_all_) return std::string_view();
    return decompress({}, true);
}

std::string BodyDecoder::error_text(const GError* error) const { return error ? error->message : "unknown error"; }

}
