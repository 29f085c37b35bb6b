#include "framework/acl/url_pattern.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <vector>

#include "util/gobject_ptr.h"

namespace vorn::kiln {

namespace {

// Only unescaped characters pass is(), so "\:" never splits host from port and "\*" is never a
// wildcard.
struct Token {
    char c;
    bool escaped;
    bool is(char plain) const { return !escaped && c == plain; }
};
using Tokens = std::span<const Token>;

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower(c); });
    return out;
}

// An empty result never equals a rendered port number, so ports of other schemes are always kept.
std::string_view default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    if (scheme == "ftp") return "21";
    return "";
}

// "[::1]" for any spelling of an IPv6 address; empty when it is none.
std::string canonical_ipv6(const std::string& address) {
    auto parsed = adopt_gobject(g_inet_address_new_from_string(address.c_str()));
    if (!parsed || g_inet_address_get_family(parsed.get()) != G_SOCKET_FAMILY_IPV6) return "";
    GCharPtr text(g_inet_address_to_string(parsed.get()));
    return std::string("[").append(text.get()).append("]");
}

size_t find_plain(Tokens tokens, char c, size_t from = 0) {
    for (size_t i = from; i < tokens.size(); ++i)
        if (tokens[i].is(c)) return i;
    return tokens.size();
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Status tokenize() {
        for (size_t i = 0; i < text_.size(); ++i) {
            if (text_[i] != '\\') {
                tokens_.push_back({text_[i], false});
                continue;
            }
            // A trailing backslash has nothing to escape, so "a\" fails instead of yielding an
            // empty escape.
            if (++i == text_.size()) return fail("ends in a lone backslash");
            tokens_.push_back({text_[i], true});
        }
        return success();
    }

    Tokens tokens() const { return tokens_; }

    Err<std::string> fail(std::string_view reason) const {
        return Err{"Invalid URL pattern \"" + std::string(text_) + "\": " + std::string(reason)};
    }

    // One part of the pattern; `refused` lists the plain characters it may not hold.
    Result<Wildcard> part(Tokens tokens, std::string_view refused, bool fold_case, std::string_view name) const {
        Wildcard out;
        for (const auto& token : tokens) {
            if (token.is('*')) {
                out.push_wildcard();
            } else if (!token.escaped && refused.find(token.c) != std::string_view::npos) {
                return fail("unsupported '" + std::string(1, token.c) + "' in the " + std::string(name));
            } else {
                out.push(fold_case ? lower(token.c) : token.c);
            }
        }
        return out;
    }

private:
    std::string_view text_;
    std::vector<Token> tokens_;
};

constexpr std::string_view kGrouping = "?(){}";

Result<Wildcard> parse_scheme(const Parser& parser, Tokens tokens) {
    if (tokens.empty()) return parser.fail("missing scheme");
    for (const auto& token : tokens) {
        bool ok = token.is('*') || std::isalnum(static_cast<unsigned char>(token.c)) || token.c == '+' ||
                  token.c == '-' || token.c == '.';
        if (!ok) return parser.fail("invalid scheme");
    }
    return parser.part(tokens, "", true, "scheme");
}

Result<Wildcard> parse_host(const Parser& parser, Tokens tokens) {
    if (tokens.empty()) return parser.fail("missing host");
    bool bracketed = tokens.front().is('[');
    if (bracketed && !tokens.back().is(']')) return parser.fail("unclosed '[' in the host");
    auto host = parser.part(tokens, bracketed ? "?(){}:" : "?(){}:[]", true, "host");
    // Only a fully literal bracketed host is respelled; one holding "*" is compared as written.
    if (!host || !bracketed || !host->is_literal()) return host;
    const auto& literal = host->literal_text();
    // The brackets are stripped for GIO and added back, so "[\:\:0001]" is stored as "[::1]".
    auto canonical = canonical_ipv6(literal.substr(1, literal.size() - 2));
    if (canonical.empty()) return parser.fail("invalid IPv6 address in the host");
    return Wildcard::literal(canonical);
}

Result<Wildcard> parse_port(const Parser& parser, Tokens tokens, const Wildcard& scheme) {
    if (tokens.empty()) return parser.fail("empty port");
    if (tokens.size() == 1 && tokens.front().is('*')) return Wildcard::any();
    unsigned long value = 0;
    for (const auto& token : tokens) {
        if (!std::isdigit(static_cast<unsigned char>(token.c))) return parser.fail("invalid port");
        // Checking after each digit keeps the value small; leading zeros vanish, so "0080" becomes
        // "80".
        value = value * 10 + static_cast<unsigned long>(token.c - '0');
        if (value > 65535) return parser.fail("port out of range");
    }
    auto port = std::to_string(value);
    if (scheme.is_literal() && port == default_port(scheme.literal_text())) port.clear();
    return Wildcard::literal(port);
}

}

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
    Parser parser(text);
    if (auto ok = parser.tokenize(); !ok) return Err{ok.error()};
    Tokens tokens = parser.tokens();

    size_t colon = find_plain(tokens, ':');
    // With no plain ":", colon equals the token count and this check fails.
    if (colon + 2 >= tokens.size() || !tokens[colon + 1].is('/') || !tokens[colon + 2].is('/'))
        return parser.fail("missing \"://\" after the scheme");
    TRY(scheme, parse_scheme(parser, tokens.first(colon)));

    Tokens rest = tokens.subspan(colon + 3);
    size_t slash = find_plain(rest, '/');
    Tokens authority = rest.first(slash);
    Tokens path_tokens = rest.subspan(slash);
    if (find_plain(authority, '@') != authority.size()) return parser.fail("user names are not supported");

    // The port starts at the first plain ":" after a bracketed host's "]", or anywhere else.
    size_t host_end = authority.empty() || !authority.front().is('[')
                          ? find_plain(authority, ':')
                          : std::min(find_plain(authority, ']') + 1, authority.size());
    // After a bracketed host only ":" or nothing may follow "]"; with no "]" at all, host_end is
    // the authority's length and parse_host reports the unclosed bracket.
    if (host_end < authority.size() && !authority[host_end].is(':'))
        return parser.fail("unexpected text after the host");
    TRY(host, parse_host(parser, authority.first(host_end)));

    Wildcard port = Wildcard::literal("");
    if (host_end < authority.size()) {
        TRY(parsed, parse_port(parser, authority.subspan(host_end + 1), *scheme));
        port = std::move(*parsed);
    }

    // A missing path becomes "/", as canonical_url gives for an address without one; path case is
    // kept.
    Result<Wildcard> path = Wildcard::literal("/");
    if (!path_tokens.empty()) path = parser.part(path_tokens, "?(){}:#", false, "path");
    if (!path) return Err{path.error()};

    UrlPattern pattern;
    pattern.text_ = std::string(text);
    pattern.scheme_ = std::move(*scheme);
    pattern.host_ = std::move(*host);
    pattern.port_ = std::move(port);
    pattern.path_ = std::move(*path);
    return pattern;
}

bool UrlPattern::matches(const CanonicalUrl& url) const {
    return scheme_.matches(url.scheme) && host_.matches(url.host) && port_.matches(url.port) && path_.matches(url.path);
}

bool UrlPattern::matches(std::string_view url) const {
    auto parts = canonical_url(url);
    return parts && matches(*parts);
}

std::optional<CanonicalUrl> canonical_url(std::string_view url) {
    std::string text(url);
    // The encoded flags keep percent escapes as sent, so "/a%20b" is compared as written and a
    // pattern must spell the escape the same way.
    auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
                                        G_URI_FLAGS_ENCODED_FRAGMENT);
    GUriPtr uri(g_uri_parse(text.c_str(), flags, nullptr));
    if (!uri) return std::nullopt;

    CanonicalUrl parts;
    parts.scheme = lower(g_uri_get_scheme(uri.get()));
    const char* host = g_uri_get_host(uri.get());
    parts.host = lower(host ? host : "");
    // A host holding ":" can only be an IPv6 literal; it gets brackets so it compares with a
    // pattern's bracketed host, in GIO's spelling when GIO accepts it.
    if (parts.host.find(':') != std::string::npos) {
        auto canonical = canonical_ipv6(parts.host);
        parts.host = canonical.empty() ? std::string("[").append(parts.host).append("]") : canonical;
    }
    int port = g_uri_get_port(uri.get());
    if (port >= 0 && std::to_string(port) != default_port(parts.scheme)) parts.port = std::to_string(port);
    parts.path = g_uri_get_path(uri.get());
    if (parts.path.empty()) parts.path.push_back('/');
    return parts;
}

}
