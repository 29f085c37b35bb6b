#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// Extension match patterns: "<all_urls>" or "scheme://host[:port]/path" with "*" wildcards. A
// pattern without a port, or with the port "*", matches every port.
namespace vorn::platform::extensions {

class MatchPattern {
public:
    // Refuses what a browser refuses: unknown schemes, a "*" inside a host, a missing path.
    static Result<MatchPattern> parse(std::string_view text);

    bool matches(std::string_view url) const;
    // Whether every address this pattern matches is also matched by `other`.
    bool covered_by(const MatchPattern& other) const;
    const std::string& text() const { return text_; }
    // The same addresses in the engine's user-content allow-list syntax, which knows no ports: a
    // pattern with a port gives those of every port, and the page-side guard checks the port.
    std::vector<std::string> engine_patterns() const;

    bool all_urls() const { return all_urls_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    bool any_subdomain() const { return any_subdomain_; }
    // Digits; none for every port ("*" or no port given).
    const std::optional<std::string>& port() const { return port_; }
    const std::string& path() const { return path_; }

    bool operator==(const MatchPattern& other) const { return text_ == other.text_; }

private:
    std::string text_;
    bool all_urls_ = false;
    std::string scheme_;  // "*" means http or https
    std::string host_;    // without a leading "*."
    bool any_subdomain_ = false;
    std::optional<std::string> port_;
    std::string path_;
};

}
