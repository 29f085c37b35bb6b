/*
 * Parses extension match patterns into scheme, host, port and path, then uses those parts to
 * decide whether an address matches, whether one pattern's addresses lie inside another's, and how
 * the pattern is written for the engine. parse lowercases the host and turns a leading "*." into
 * any_subdomain_, so matches and covered_by can compare plain strings. Addresses pass through
 * split_url, which puts them in the same shape: a bracketed, lowercased host and a path that is at
 * least "/" and carries the query.
 */
#include "platform/extensions/match_pattern.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <optional>

#include "util/gobject_ptr.h"
#include "util/url.h"

namespace vorn::platform::extensions {

namespace {

// The schemes a pattern may name; <all_urls> matches exactly these.
constexpr std::array kSchemes = {"http", "https", "file", "ws", "wss", "ftp", "webkit-extension"};

bool known_scheme(std::string_view scheme) {
    if (scheme == "*") return true;
    for (auto known : kSchemes)
        if (scheme == known) return true;
    return false;
}

// "*" stands for any run of characters; everything else is literal.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Same backtracking as glob_matches in the manifest code, but with no '?': a '?' in a pattern
    // path is literal.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

struct AddressParts {
    std::string scheme, host, path;
    int port = -1;
};

// "*" or a number from 0 to 65535; none for "*".
Result<std::optional<std::string>> read_port(const std::string& text) {
    // The size check of 5 digits runs before stoul, so the conversion cannot overflow. The round
    // trip drops leading zeros, so "0080" becomes "80".
    if (text == "*") return std::optional<std::string>();
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) > 65535)
        return Err{std::string("invalid port")};
    return std::optional<std::string>(std::to_string(std::stoul(text)));
}

// Gives none when parse_url refuses the address, and matches then returns false.
std::optional<AddressParts> split_url(std::string_view url) {
    auto address = parse_url(url);
    if (!address) return std::nullopt;
    AddressParts parts;
    parts.scheme = address->scheme;
    parts.host = address->host;
    // Written with brackets in patterns and addresses alike.
    if (parts.host.find(':') != std::string::npos) parts.host = "[" + parts.host + "]";
    parts.port = address->effective_port();
    GCharPtr lower(g_ascii_strdown(parts.host.c_str(), -1));
    parts.host = lower.get();
    parts.path = address->path;
    if (parts.path.empty()) parts.path.push_back('/');
    if (address->query) parts.path.append("?").append(*address->query);
    return parts;
}

}

Result<MatchPattern> MatchPattern::parse(std::string_view text) {
    MatchPattern pattern;
    pattern.text_ = std::string(text);
    // <all_urls> returns before anything else is set, so scheme_, host_ and path_ stay empty.
    if (text == "<all_urls>") {
        pattern.all_urls_ = true;
        return pattern;
    }
    // The engine reads patterns as C strings, and hosts never hold control characters or spaces.
    if (text.find('\0') != std::string_view::npos) return Err{std::string("A match pattern holds a NUL byte")};
    auto separator = text.find("://");
    if (separator == std::string_view::npos) return Err{"Missing \"://\" in match pattern \"" + pattern.text_ + "\""};
    pattern.scheme_ = std::string(text.substr(0, separator));
    if (!known_scheme(pattern.scheme_)) return Err{"Unsupported scheme in match pattern \"" + pattern.text_ + "\""};
    auto rest = text.substr(separator + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return Err{"Missing path in match pattern \"" + pattern.text_ + "\""};
    std::string host(rest.substr(0, slash));
    pattern.path_ = std::string(rest.substr(slash));
    // The last ':' separates a port only when no ']' follows it: "[::1]:8080" gives port 8080,
    // while "[::1]" keeps its colons.
    auto port_at = host.rfind(':');
    if (port_at != std::string::npos && host.find(']', port_at) == std::string::npos) {
        auto port = read_port(host.substr(port_at + 1));
        if (!port) return Err{"Invalid port in match pattern \"" + pattern.text_ + "\""};
        pattern.port_ = *port;
        host.resize(port_at);
    }
    if (pattern.scheme_ != "file" && host.empty())
        return Err{"Missing host in match pattern \"" + pattern.text_ + "\""};
    // "*" alone means every host: host_ is left empty with any_subdomain_ set, and matches and
    // covered_by read an empty host_ as any host.
    if (host == "*") {
        pattern.any_subdomain_ = true;
        host.clear();
    } else if (host.starts_with("*.")) {
        pattern.any_subdomain_ = true;
        host = host.substr(2);
    }
    // Any other '*' is refused, for example "a*.com" or "*.*.com".
    if (host.find('*') != std::string::npos)
        return Err{"Invalid host wildcard in match pattern \"" + pattern.text_ + "\""};
    // A colon belongs only in a bracketed address; anywhere else it would be a second port.
    bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']' &&
                     host.find_first_of("[]", 1) == host.size() - 1;
    bool controls = std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    if ((host.find(':') != std::string::npos && !bracketed) || controls)
        return Err{"Invalid host in match pattern \"" + pattern.text_ + "\""};
    GCharPtr lower(g_ascii_strdown(host.c_str(), -1));
    pattern.host_ = lower.get();
    return pattern;
}

bool MatchPattern::matches(std::string_view url) const {
    auto parts = split_url(url);
    if (!parts) return false;
    // <all_urls> ignores host, port and path and checks only that the scheme is one of kSchemes.
    if (all_urls_) {
        for (auto scheme : kSchemes)
            if (parts->scheme == scheme) return true;
        return false;
    }
    if (scheme_ == "*" ? (parts->scheme != "http" && parts->scheme != "https") : parts->scheme != scheme_) return false;
    // File addresses skip the host and port checks; only the path is compared.
    if (scheme_ != "file") {
        // "*.a.com" matches a.com and x.a.com but not xa.com, because the suffix needs the leading
        // dot.
        bool host_ok = parts->host == host_ ||
                       (any_subdomain_ && (host_.empty() || parts->host.ends_with("." + host_)));
        if (!host_ok) return false;
        // port_ is compared with the decimal text of the port that split_url gives for the
        // address.
        if (port_ && std::to_string(parts->port) != *port_) return false;
    }
    return glob_match(path_, parts->path);
}

bool MatchPattern::covered_by(const MatchPattern& other) const {
    if (other.all_urls_) return true;
    if (all_urls_) return false;
    if (other.scheme_ != "*" && other.scheme_ != scheme_) return false;
    if (other.scheme_ == "*" && scheme_ != "*" && scheme_ != "http" && scheme_ != "https") return false;
    bool host_ok = other.any_subdomain_
                       ? (other.host_.empty() || host_ == other.host_ || host_.ends_with("." + other.host_))
                       : (!any_subdomain_ && host_ == other.host_);
    // A portless other covers any port; an other with a port needs the same port, so a portless
    // pattern is not covered by it.
    bool port_ok = !other.port_ || port_ == other.port_;
    return host_ok && port_ok && glob_match(other.path_, path_);
}

std::vector<std::string> MatchPattern::engine_patterns() const {
    // <all_urls> needs two engine patterns: one for the wildcard schemes and one for file.
    if (all_urls_) return {"*://*/*", "file:///*"};
    std::string host = any_subdomain_ ? (host_.empty() ? "*" : "*." + host_) : host_;
    return {scheme_ + "://" + host + path_};
}

}
