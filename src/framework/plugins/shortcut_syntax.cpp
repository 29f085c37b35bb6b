/*
 * Turns shortcut text into a Shortcut. The text is split on "+" into trimmed parts. Every part but
 * the last must name a modifier, and its bit is ORed into the mask; the last part must name a key,
 * which becomes an X11 keysym. Modifier names are matched without regard to case through a fixed
 * table. Key names are lowered, then tried as a letter or digit (after dropping a "Key" or "Digit"
 * prefix), as F1 to F24, and finally through a table of named keys and punctuation. Each failure
 * comes back as an Err that names the offending part.
 */
#include "framework/plugins/shortcut_syntax.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include "util/utf8.h"

namespace vorn::kiln {

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char, so bytes above 127 reach tolower as non-negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Only space and tab count as blank when parts are trimmed.
bool is_blank(char32_t c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& text) { return std::string(trim(text, is_blank)); }

// "+" joins the parts, so it cannot be a key itself.
std::vector<std::string> split_parts(const std::string& text) {
    // Each "+" ends a part, so "Ctrl+K" gives {"Ctrl","K"}, "Ctrl+" gives {"Ctrl",""} and "" gives
    // {""}. The result is never empty, which parse_shortcut relies on when it calls back().
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        auto plus = text.find('+', start);
        // When no "+" is left, npos as the length takes the rest of the text as the final part.
        parts.push_back(trimmed(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
        if (plus == std::string::npos) return parts;
        start = plus + 1;
    }
}

std::optional<uint32_t> modifier_named(const std::string& name) {
    static const std::map<std::string, uint32_t> modifiers = {
        {"shift", Shortcut::Shift},
        {"ctrl", Shortcut::Control},
        {"control", Shortcut::Control},
        {"cmdorctrl", Shortcut::Control},
        {"commandorcontrol", Shortcut::Control},
        {"cmdorcontrol", Shortcut::Control},
        {"commandorctrl", Shortcut::Control},
        {"alt", Shortcut::Alt},
        {"option", Shortcut::Alt},
        {"super", Shortcut::Super},
        {"cmd", Shortcut::Super},
        {"command", Shortcut::Super},
        {"meta", Shortcut::Super},
    };
    // The name is lowered before lookup, so "CTRL", "Ctrl" and "ctrl" all match the lowercase
    // table keys.
    auto it = modifiers.find(lower(name));
    if (it == modifiers.end()) return std::nullopt;
    return it->second;
}

std::optional<unsigned long> named_key(const std::string& name) {
    static const std::map<std::string, unsigned long> keys = {
        {"space", XK_space},
        {"enter", XK_Return},
        {"return", XK_Return},
        {"tab", XK_Tab},
        {"escape", XK_Escape},
        {"esc", XK_Escape},
        {"backspace", XK_BackSpace},
        {"delete", XK_Delete},
        {"del", XK_Delete},
        {"insert", XK_Insert},
        {"home", XK_Home},
        {"end", XK_End},
        {"pageup", XK_Page_Up},
        {"pagedown", XK_Page_Down},
        {"up", XK_Up},
        {"down", XK_Down},
        {"left", XK_Left},
        {"right", XK_Right},
        {"arrowup", XK_Up},
        {"arrowdown", XK_Down},
        {"arrowleft", XK_Left},
        {"arrowright", XK_Right},
        {"printscreen", XK_Print},
        {"minus", XK_minus},
        {"-", XK_minus},
        {"equal", XK_equal},
        {"=", XK_equal},
        {"comma", XK_comma},
        {",", XK_comma},
        {"period", XK_period},
        {".", XK_period},
        {"slash", XK_slash},
        {"/", XK_slash},
        {"backslash", XK_backslash},
        {"\\", XK_backslash},
        {"semicolon", XK_semicolon},
        {";", XK_semicolon},
        {"quote", XK_apostrophe},
        {"'", XK_apostrophe},
        {"backquote", XK_grave},
        {"`", XK_grave},
        {"bracketleft", XK_bracketleft},
        {"[", XK_bracketleft},
        {"bracketright", XK_bracketright},
        {"]", XK_bracketright},
    };
    // The lookup is exact, so the caller must pass an already lowered name, as key_named does.
    auto it = keys.find(name);
    if (it == keys.end()) return std::nullopt;
    return it->second;
}

// Accepts "f" followed by one or two digits with no leading zero, in the range 1 to 24. For
// example "f12" gives XK_F1 + 11, while "f0", "f01", "f25" and "f123" are rejected. The result
// relies on F1 to F24 being consecutive keysyms.
std::optional<unsigned long> function_key(const std::string& name) {
    if (name.size() < 2 || name[0] != 'f') return std::nullopt;
    auto digits = name.substr(1);
    if (digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), ::isdigit) || digits[0] == '0')
        return std::nullopt;
    int number = std::stoi(digits);
    if (number < 1 || number > 24) return std::nullopt;
    return XK_F1 + (number - 1);
}

std::optional<unsigned long> key_named(const std::string& given) {
    // Web-style forms are taken only in their exact lengths: "KeyA" becomes "a" and "Digit1"
    // becomes "1", while "keyab" falls through to the tables.
    auto name = lower(given);
    // Key codes as pages name them: "KeyA", "Digit1".
    if (name.size() == 4 && name.starts_with("key") && std::isalpha(static_cast<unsigned char>(name[3])))
        name = name.substr(3);
    if (name.size() == 6 && name.starts_with("digit") && std::isdigit(static_cast<unsigned char>(name[5])))
        name = name.substr(5);
    // The lowercase keysym is used whatever the given case, so "K" and "k" are the same key; Shift
    // has to be written as a modifier.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return XK_a + (name[0] - 'a');
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return XK_0 + (name[0] - '0');
    // Function keys are tried before the table of named keys.
    if (auto key = function_key(name)) return key;
    return named_key(name);
}

}

Result<Shortcut> parse_shortcut(const std::string& text) {
    auto parts = split_parts(text);
    // Only a text that is empty or blank yields a single empty part.
    if (parts.size() == 1 && parts[0].empty()) return Err{std::string("the shortcut is empty")};
    Shortcut shortcut;
    // Every part except the last is a modifier. Repeats are ORed, so "Ctrl+Control+K" equals
    // "Ctrl+K".
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // "Ctrl++K" has an empty middle part, since "+" cannot itself be a key.
        if (parts[i].empty()) return Err{"the shortcut `" + text + "` has an empty part"};
        auto modifier = modifier_named(parts[i]);
        if (!modifier) return Err{"unknown modifier `" + parts[i] + "`"};
        shortcut.modifiers |= *modifier;
    }
    const auto& key_part = parts.back();
    // A trailing "+", as in "Ctrl+", leaves the key part empty.
    if (key_part.empty()) return Err{"the shortcut `" + text + "` has an empty part"};
    // "Ctrl+Shift" ends in a modifier, so the error reports a missing key rather than an unknown
    // key.
    if (modifier_named(key_part)) return Err{"the shortcut `" + text + "` has no key"};
    auto key = key_named(key_part);
    if (!key) return Err{"unknown key `" + key_part + "`"};
    shortcut.keysym = *key;
    return shortcut;
}

}
