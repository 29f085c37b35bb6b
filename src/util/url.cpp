/*
 * Splits absolute addresses into UrlParts with GLib's URI parser and finds a scheme's usual port.
 * parse_url copies the text to get a NUL-terminated string, and host_of and effective_port build
 * on it.
 */
#include "util/url.h"

#include "util/gobject_ptr.h"

namespace vorn {

namespace {
// GLib returns null for parts that are absent, and these become empty strings.
std::string part(const char* text) { return text ? text : ""; }
}

int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

int UrlParts::effective_port() const { return port >= 0 ? port : default_port(scheme); }

Result<UrlParts> parse_url(std::string_view text, UrlEscapes escapes) {
    const std::string copy(text);
    GErrorSlot error;
    // With G_URI_FLAGS_ENCODED, GLib leaves percent escapes in the path and query as written.
    const auto flags = escapes == UrlEscapes::kept ? G_URI_FLAGS_ENCODED : G_URI_FLAGS_NONE;
    GUriPtr uri(g_uri_parse(copy.c_str(), flags, error.out()));
    // A failure that sets no GError still gives a message.
    if (!uri) return Err{error ? std::string(error.message()) : std::string("not an address")};
    // This keeps an absent query apart from an empty one.
    const char* query = g_uri_get_query(uri.get());
    return UrlParts{part(g_uri_get_scheme(uri.get())), part(g_uri_get_host(uri.get())), g_uri_get_port(uri.get()),
                    part(g_uri_get_path(uri.get())), query ? std::optional<std::string>(query) : std::nullopt};
}

std::optional<std::string> host_of(std::string_view url) {
    auto parts = parse_url(url);
    if (!parts || parts->host.empty()) return std::nullopt;
    return parts->host;
}

}
