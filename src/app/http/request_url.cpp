/*
 * Wraps a parsed GUri as an HTTP request address. Parsing and joining reject NUL characters and
 * http(s) addresses without a host. The accessors give the lowercased scheme, the port with scheme
 * defaults filled in, and the ASCII origin. Copies share the GUri by reference count; a moved-from
 * address holds null.
 */
#include "app/http/request_url.h"

#include <libsoup/soup.h>

#include <array>
#include <utility>

#include "util/gobject_ptr.h"

namespace vorn::http {

namespace {
constexpr auto kFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Default ports for the schemes that have a tuple origin. -1 marks any other scheme, and both
// has_tuple_origin and port() rely on that value.
int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

bool has_tuple_origin(std::string_view scheme) { return default_port(scheme) != -1; }

// An http(s) address must name a host; GUri accepts "http:///x", the address standard does not.
Result<RequestUrl> checked(Result<RequestUrl> parsed) {
    if (parsed.ok() && parsed->is_http() && parsed->host().empty()) return Err{"empty host"};
    return parsed;
}

std::string ascii_lower(std::string text) {
    for (auto& c : text) c = g_ascii_tolower(c);
    return text;
}
}

Result<RequestUrl> RequestUrl::parse(std::string_view text) {
    // Checked before parsing because the text reaches GLib as a NUL-terminated C string, which
    // would be cut short at the first NUL.
    if (holds_nul(text)) return Err{"invalid NUL character in address"};
    GErrorSlot error;
    GUri* uri = g_uri_parse(std::string(text).c_str(), kFlags, error.out());
    if (!uri) return Err{std::string(error.message())};
    return checked(RequestUrl(uri));
}

Result<RequestUrl> RequestUrl::join(std::string_view reference) const {
    if (holds_nul(reference)) return Err{"invalid NUL character in address"};
    GErrorSlot error;
    GUri* uri = g_uri_parse_relative(uri_, std::string(reference).c_str(), kFlags, error.out());
    if (!uri) return Err{std::string(error.message())};
    return checked(RequestUrl(uri));
}

// Copies take another reference on the same GUri rather than parsing again; GUri is immutable, so
// copies share one parsed address.
RequestUrl::RequestUrl(const RequestUrl& other) : uri_(other.uri_ ? g_uri_ref(other.uri_) : nullptr) {}
RequestUrl::RequestUrl(RequestUrl&& other) noexcept : uri_(std::exchange(other.uri_, nullptr)) {}
// Copy-and-swap: the by-value parameter takes either a copy or a move, and it releases the old
// GUri when it goes out of scope.
RequestUrl& RequestUrl::operator=(RequestUrl other) noexcept {
    std::swap(uri_, other.uri_);
    return *this;
}
RequestUrl::~RequestUrl() {
    if (uri_) g_uri_unref(uri_);
}

std::string RequestUrl::scheme() const { return ascii_lower(g_uri_get_scheme(uri_)); }

std::string RequestUrl::host() const {
    const char* host = g_uri_get_host(uri_);
    return host ? host : "";
}

int RequestUrl::port() const {
    int port = g_uri_get_port(uri_);
    return port != -1 ? port : default_port(scheme());
}

std::string RequestUrl::path() const { return g_uri_get_path(uri_); }

std::string RequestUrl::text() const { return GCharPtr(g_uri_to_string(uri_)).get(); }

bool RequestUrl::is_http() const {
    auto s = scheme();
    return s == "http" || s == "https";
}

RequestUrl RequestUrl::without_credentials_and_fragment() const {
    return RequestUrl(g_uri_build(g_uri_get_flags(uri_), g_uri_get_scheme(uri_), nullptr, g_uri_get_host(uri_),
                                  g_uri_get_port(uri_), g_uri_get_path(uri_), g_uri_get_query(uri_), nullptr));
}

std::string RequestUrl::ascii_origin() const {
    std::string origin = scheme() + "://";
    const auto name = host();
    if (name.find(':') != std::string::npos) {
        origin.append("[").append(name).append("]");
    } else {
        origin += ascii_lower(name);
    }
    if (port() != default_port(scheme())) origin.append(":").append(std::to_string(port()));
    return origin;
}

bool same_origin(const RequestUrl& a, const RequestUrl& b) {
    if (!has_tuple_origin(a.scheme()) || !has_tuple_origin(b.scheme())) return false;
    return a.scheme() == b.scheme() && ascii_lower(a.host()) == ascii_lower(b.host()) && a.port() == b.port();
}

}
