#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// Extension match patterns: "<all_urls>" or "scheme://host/path" with "*" wildcards.
namespace vorn::extensions {

class MatchPattern {
public:
    // Refuses what a browser refuses: unknown schemes, a "*" inside a host, a missing path.
    static Result<MatchPattern> parse(std::string_view text);

    bool matches(std::string_view url) const;
    // Whether every address this pattern matches is also matched by `other`.
    bool covered_by(const MatchPattern& other) const;
    const std::string& text() const { return text_; }
    // The same set of addresses in the engine's user-content allow-list syntax.
    std::vector<std::string> engine_patterns() const;

    bool operator==(const MatchPattern& other) const { return text_ == other.text_; }

private:
    std::string text_;
    bool all_urls_ = false;
    std::string scheme_;  // "*" means http or https
    std::string host_;    // without a leading "*."
    bool any_subdomain_ = false;
    std::string path_;
};

}
