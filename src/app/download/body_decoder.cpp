#include "app/download/body_decoder.h"

#include <optional>
#include <string_view>

namespace vorn::download {

namespace {
std::string lower_trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    return lower;
}

std::optional<GZlibCompressorFormat> compression(SoupMessage* message) {
    const char* encoding = soup_message_headers_get_one(soup_message_get_response_headers(message), "Content-Encoding");
    if (!encoding) return std::nullopt;
    const auto name = lower_trimmed(encoding);
    if (name == "gzip" || name == "x-gzip") return G_ZLIB_COMPRESSOR_FORMAT_GZIP;
    if (name == "deflate") return G_ZLIB_COMPRESSOR_FORMAT_ZLIB;
    return std::nullopt;
}
}

BodyDecoder::BodyDecoder(SoupMessage* message, GObjectPtr<GInputStream> raw) : raw_(std::move(raw)) {
    if (auto format = compression(message)) {
        auto decompressor = adopt_gobject(g_zlib_decompressor_new(*format));
        decoded_ = adopt_gobject(g_converter_input_stream_new(raw_.get(), G_CONVERTER(decompressor.get())));
        return;
    }
    auto* headers = soup_message_get_response_headers(message);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        declared_ = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

std::string BodyDecoder::error_text(const GError* error) const {
    if (decoded_ && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT))
        return "the compressed body ends early";
    return error ? error->message : "unknown error";
}

Status BodyDecoder::check_complete() const {
    // The client's own words for a connection that ends inside a body.
    if (declared_ && received_ < *declared_) return Err{std::string("Connection terminated unexpectedly")};
    return success();
}

}
