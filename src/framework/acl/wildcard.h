#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vorn::kiln {

// A text with "*" wildcards, each matching any run of characters (empty included). Stored as
// the literal pieces between the wildcards, so escaping is the parser's business.
class Wildcard {
public:
    Wildcard() : pieces_{""} {}
    static Wildcard literal(std::string text) { return Wildcard(std::vector{std::move(text)}); }
    static Wildcard any() { return Wildcard(std::vector<std::string>{"", ""}); }
    // Splits a label glob at every "*".
    static Wildcard glob(std::string_view text);

    // Appends a literal character, or a wildcard.
    void push(char c) { pieces_.back().push_back(c); }
    void push_wildcard() { pieces_.emplace_back(); }

    bool is_literal() const { return pieces_.size() == 1; }
    const std::string& literal_text() const { return pieces_.front(); }
    bool matches(std::string_view text) const;

    friend bool operator==(const Wildcard&, const Wildcard&) = default;

private:
    explicit Wildcard(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    std::vector<std::string> pieces_;
};

}
