#include "framework/window_features.h"

#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::kiln {
namespace {
// White space, "=" and "," end names and values, as in the engine's own reading of the text:
// "width=500 height=600" gives both numbers.
bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '=' || c == ',';
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

std::string_view take_token(std::string_view text, size_t& at) {
    size_t start = at;
    while (at < text.size() && !is_separator(text[at])) ++at;
    return text.substr(start, at - start);
}

// Name and value pairs in order of appearance.
std::vector<std::pair<std::string, std::string>> tokenize(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> features;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_separator(text[at])) ++at;
        auto name = lower(take_token(text, at));
        // White space before "=" belongs to neither side; a "," ends the feature.
        while (at < text.size() && text[at] != '=' && text[at] != ',' && is_separator(text[at])) ++at;
        std::string_view value;
        if (at < text.size() && is_separator(text[at])) {
            while (at < text.size() && is_separator(text[at]) && text[at] != ',') ++at;
            value = take_token(text, at);
        }
        if (!name.empty()) features.emplace_back(std::move(name), std::string(value));
    }
    return features;
}

// Browsers read the leading number of a value and ignore what follows ("500px" is 500).
std::optional<double> number(std::string_view value) {
    double result = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
    if (error != std::errc() || end == value.data()) return std::nullopt;
    return result;
}
}

NewWindowFeatures parse_window_features(std::string_view text) {
    std::optional<double> width, height, left, top;
    // A later feature replaces an earlier one of the same meaning.
    for (const auto& [key, text_value] : tokenize(text)) {
        auto value = number(text_value);
        if (!value) continue;
        if (key == "width" || key == "innerwidth") width = value;
        else if (key == "height" || key == "innerheight") height = value;
        else if (key == "left" || key == "screenx") left = value;
        else if (key == "top" || key == "screeny") top = value;
    }
    NewWindowFeatures features;
    if (width && height) features.size = Size{*width, *height};
    if (left && top) features.position = Position{*left, *top};
    return features;
}

}
