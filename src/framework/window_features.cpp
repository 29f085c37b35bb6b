#include "framework/window_features.h"

#include <charconv>
#include <optional>
#include <string>

namespace vorn::kiln {
namespace {
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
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
    while (!text.empty()) {
        auto comma = text.find(',');
        auto item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        auto equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        auto key = lower(trim(item.substr(0, equals)));
        auto value = number(trim(item.substr(equals + 1)));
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
