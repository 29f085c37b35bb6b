/*
 * Decides whether a response can be saved, and turns its stream into body bytes. The free
 * functions judge status, Content-Length and Content-Encoding before any reading. BodyDecoder
 * chooses at construction where the bytes come from and what undoes them. For a chunked HTTP/1.1
 * body it reads the connection stream beneath the client's streams and strips the framing itself,
 * and for gzip or deflate it runs a ContentDecoder. Callers alternate feed with next until next is
 * empty, then call finish when the source ends to catch a cut-short body.
 */
#include "app/download/body_decoder.h"

#include <optional>

namespace vorn::download {

namespace {
constexpr std::string_view kCut = "Connection terminated unexpectedly";

// The connection's buffered stream beneath the client's chunked body stream, where the chunk
// framing can still be read; nothing when the streams are not laid out as expected.
GObjectPtr<GInputStream> framed_stream(GInputStream* body) {
    // The layout must be a filter stream over a SoupBodyInputStream, which is itself over a
    // pollable stream; any other layout yields nothing, and the client's own reading is kept.
    if (!G_IS_FILTER_INPUT_STREAM(body)) return {};
    GInputStream* chunked = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(body));
    if (!chunked || !G_IS_FILTER_INPUT_STREAM(chunked) ||
        std::string_view(G_OBJECT_TYPE_NAME(chunked)) != "SoupBodyInputStream")
        return {};
    GInputStream* connection = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(chunked));
    if (!connection || !G_IS_POLLABLE_INPUT_STREAM(connection)) return {};
    return retain_gobject(connection);
}

// Every Content-Encoding line, joined as one list.
std::string encoding_list(SoupMessage* message) {
    // libsoup joins repeated header lines with commas, so two lines read like one list.
    const char* list = soup_message_headers_get_list(soup_message_get_response_headers(message), "Content-Encoding");
    return list ? list : "";
}

// Whether the Content-Length lines, and the values within each, all name one length.
bool lengths_agree(SoupMessageHeaders* headers) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    std::optional<std::string> seen;
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        if (g_ascii_strcasecmp(name, "Content-Length") != 0) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            // Values are compared as text, so "10" and "010" differ; a response with no
            // Content-Length at all agrees.
            if (seen && *seen != item) return false;
            seen = std::string(item);
        }
    }
    return true;
}
}

std::optional<std::string> refused_status(guint status) {
    // Example: 200 passes, while 206 gives "Download failed with HTTP status 206 Partial Content".
    if (status >= 200 && status <= 299 && status != SOUP_STATUS_NO_CONTENT && status != SOUP_STATUS_RESET_CONTENT &&
        status != SOUP_STATUS_PARTIAL_CONTENT)
        return std::nullopt;
    return "Download failed with HTTP status " + std::to_string(status) + " " + soup_status_get_phrase(status);
}

std::optional<std::string> conflicting_lengths(SoupMessageHeaders* headers) {
    if (lengths_agree(headers)) return std::nullopt;
    return std::string("the server sent conflicting Content-Length headers");
}

std::optional<std::string> unusable_response(SoupMessage* message) {
    if (auto conflict = conflicting_lengths(soup_message_get_response_headers(message))) return conflict;
    auto codings = content_codings(encoding_list(message));
    if (!codings.ok()) return codings.error();
    return std::nullopt;
}

BodyDecoder::BodyDecoder(SoupMessage* message, GObjectPtr<GInputStream> body) : body_(std::move(body)) {
    auto* headers = soup_message_get_response_headers(message);
    const bool chunked = soup_message_get_http_version(message) == SOUP_HTTP_1_1 &&
                         soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED;
    // The framing is read here only when that connection stream is found; otherwise the client's
    // chunked stream is read as it stands.
    if (chunked) connection_ = framed_stream(body_.get());
    if (connection_) framing_.emplace();
    // unusable_response has refused the codings that cannot be undone.
    auto codings = content_codings(encoding_list(message));
    // A failed parse counts as no coding, so such a body passes through undecoded.
    if (codings.ok() && !codings->empty()) {
        decoder_.emplace(std::move(codings).value());
        return;
    }
    // The length is checked only for bytes read straight from the body without decoding, where
    // received bytes can match the declared length.
    if (!connection_ && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        declared_ = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

Status BodyDecoder::feed(std::string_view raw) {
    // This counts raw bytes, framing included, which is why declared_ is set only when there is no
    // framing.
    received_ += raw.size();
    std::string_view body = raw;
    if (framing_) {
        // framed_ is rewritten on every feed, so next must have given out everything before the
        // following feed.
        framed_.clear();
        if (auto framed = framing_->feed(raw, framed_); !framed.ok()) return framed;
        body = framed_;
    }
    if (decoder_) decoder_->push(body);
    else ready_ = body;
    return success();
}

Status BodyDecoder::finish() {
    at_end_ = true;
    if (framing_ && !framing_->done()) return Err{std::string(kCut)};
    // Only a short body is refused here; bytes beyond the declared length are not checked.
    if (declared_ && received_ < *declared_) return Err{std::string(kCut)};
    return success();
}

Result<std::string_view> BodyDecoder::next() {
    // Without a decoder the fed bytes are handed out once, followed by an empty view.
    if (!decoder_) return std::exchange(ready_, std::string_view());
    return decoder_->pull(at_end_);
}

std::string BodyDecoder::error_text(const GError* error) const { return error ? error->message : "unknown error"; }

}
