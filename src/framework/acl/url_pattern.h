#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "framework/acl/wildcard.h"
#include "util/result.h"

namespace vorn::kiln {

// The parts of an address that origin patterns look at, in canonical form: scheme and host in
// lower case, an IPv6 host in brackets, the port empty when it is the scheme's default, the
// path still percent-encoded and "/" when the address has none.
struct CanonicalUrl {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};

// Empty when the text is not an absolute address.
std::optional<CanonicalUrl> canonical_url(std::string_view url);

// An address pattern: "<scheme>://<host>[:<port>]<path>", e.g. "https://127.0.0.1/*" or
// "http://[\:\:1]:8080/*". In every part "*" matches any run of characters and a backslash
// makes the next character literal; a ":" inside the host must be escaped, since an unescaped
// one starts the port. Query and fragment of an address are not compared. The pattern
// grouping characters ? ( ) { } are refused rather than silently taken literally.
class UrlPattern {
public:
    // Fails with "Invalid URL pattern \"<text>\": <reason>".
    static Result<UrlPattern> parse(std::string_view text);

    bool matches(const CanonicalUrl& url) const;
    bool matches(std::string_view url) const;

    const std::string& text() const { return text_; }
    const Wildcard& scheme() const { return scheme_; }
    const Wildcard& host() const { return host_; }
    const Wildcard& port() const { return port_; }
    const Wildcard& path() const { return path_; }

private:
    std::string text_;
    Wildcard scheme_, host_, port_, path_;
};

}
