/*
 * Matches text against glob patterns held as literal pieces separated by "*": the first piece must
 * open the text, the last must close it, and the pieces between must appear in order in what the
 * two ends leave.
 */
#include "framework/acl/wildcard.h"

namespace vorn::kiln {

Wildcard Wildcard::glob(std::string_view text) {
    Wildcard pattern;
    for (char c : text) {
        if (c == '*') pattern.push_wildcard();
        else pattern.push(c);
    }
    return pattern;
}

bool Wildcard::matches(std::string_view text) const {
    const auto& first = pieces_.front();
    if (is_literal()) return text == first;
    const auto& last = pieces_.back();
    // The two ends may not overlap, so "ab*ba" fails on "aba": its 3 characters are fewer than the
    // 4 the ends need.
    if (text.size() < first.size() + last.size()) return false;
    if (!text.starts_with(first) || !text.ends_with(last)) return false;
    // The middle pieces, leftmost first, inside what the two ends leave.
    std::string_view rest = text.substr(first.size(), text.size() - first.size() - last.size());
    for (size_t i = 1; i + 1 < pieces_.size(); ++i) {
        auto at = rest.find(pieces_[i]);
        if (at == std::string_view::npos) return false;
        rest.remove_prefix(at + pieces_[i].size());
    }
    return true;
}

}
