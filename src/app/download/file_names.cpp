#include "app/download/file_names.h"

#include <glib.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "util/gobject_ptr.h"
#include "util/utf8.h"

namespace vorn::download {

namespace {
std::vector<std::string_view> split_at_separators(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '/' || text[at] == '\\') {
            pieces.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    return pieces;
}

std::string lossy(std::string_view text) {
    return GCharPtr(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))).get();
}

// An unsigned 32-bit decimal: digits with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct SplitPath {
    std::string parent;  // empty when the path has none
    std::string stem;
    std::optional<std::string> extension;  // empty but present for a name ending in "."
};

SplitPath split_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    SplitPath split;
    std::string_view name = path;
    if (slash != std::string::npos) {
        split.parent = path.substr(0, slash == 0 ? 1 : slash);
        name.remove_prefix(slash + 1);
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        split.stem = lossy(name);
    } else {
        split.stem = lossy(name.substr(0, dot));
        split.extension = lossy(name.substr(dot + 1));
    }
    return split;
}

std::string join(const std::string& parent, const std::string& name) {
    if (parent.empty()) return name;
    return parent.ends_with('/') ? parent + name : parent + "/" + name;
}

std::string next_stem(const std::string& stem, bool* exhausted) {
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) {
        if (auto number = parse_u32(std::string_view(stem).substr(dash + 1))) {
            if (*number == std::numeric_limits<uint32_t>::max()) *exhausted = true;
            return stem.substr(0, dash) + "-" + std::to_string(static_cast<uint64_t>(*number) + 1);
        }
    }
    return stem + "-1";
}
}

namespace {
// The last piece of a proposed name that holds anything but white space.
std::string_view last_piece(std::string_view proposed) {
    const auto pieces = split_at_separators(proposed);
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        const auto trimmed = trim(*piece);
        if (!trimmed.empty()) return trimmed;
    }
    return {};
}

// Characters that show nothing or reorder what follows become "_": controls (C0, DEL, C1), so a
// name shows no line breaks or terminal escapes; format characters (bidi overrides and isolates,
// zero-width spaces and joiners, the byte-order mark, ...), so "invoice\u202Etxt.exe" cannot pass
// for a text file; and the line and paragraph separators. A byte that starts no valid character
// is kept, unless it is a control.
std::string without_invisibles(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        const gunichar c = g_utf8_get_char_validated(name.data() + at, static_cast<gssize>(name.size() - at));
        if (byte == 0 || c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out += byte < 0x20 || byte == 0x7F ? '_' : name[at];
            ++at;
            continue;
        }
        const size_t length = static_cast<size_t>(g_utf8_next_char(name.data() + at) - (name.data() + at));
        const GUnicodeType type = g_unichar_type(c);
        if (type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT || type == G_UNICODE_LINE_SEPARATOR ||
            type == G_UNICODE_PARAGRAPH_SEPARATOR)
            out += '_';
        else out.append(name.substr(at, length));
        at += length;
    }
    return out;
}

// No white space at either end, no leading dot (a hidden file), no trailing dot or space.
std::string without_ragged_ends(std::string name) {
    for (;;) {
        const size_t before = name.size();
        name = std::string(trim(name));
        name.erase(0, name.find_first_not_of('.'));
        name.erase(name.find_last_not_of(". ") + 1);
        if (name.size() == before) return name;
    }
}

// The program's own partial files are named "<name>.XXXXXX.vorn.part": no final name may take
// that form, or the start-up sweep would take a finished file for a partial one.
std::string outside_partial_form(std::string name) {
    constexpr std::string_view reserved = ".vorn.part";
    for (size_t at = name.find(reserved); at != std::string::npos; at = name.find(reserved, at + 1)) name[at] = '_';
    return name;
}
}

namespace {
// The cleaned name, or nothing when no usable name is left: nothing at all, only dots, or "~" (a
// name that a shell reads as the home folder).
std::string cleaned(const std::string& proposed) {
    std::string name = without_ragged_ends(without_invisibles(last_piece(proposed)));
    name = outside_partial_form(without_ragged_ends(fit_file_name(name, kLongestCleanName)));
    return name == "~" ? std::string() : name;
}

bool is_utf8_text(const std::string& text) {
    return g_utf8_validate_len(text.data(), text.size(), nullptr) && text.find('\0') == std::string::npos;
}
}

std::string sanitize_download_filename(const std::string& proposed) {
    std::string name = cleaned(proposed);
    return name.empty() ? "download" : name;
}

std::string download_file_name(const std::optional<std::string>& server_name, const std::string& page_name) {
    if (server_name && is_utf8_text(*server_name)) {
        if (auto name = cleaned(*server_name); !name.empty()) return name;
    }
    return sanitize_download_filename(page_name);
}

bool path_is_taken(const std::string& path) {
    // A name the system cannot be given (it holds a NUL) is not taken; creating it fails.
    if (path.find('\0') != std::string::npos) return false;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string check_file_or_append(const std::string& path) { return check_file_or_append(path, path_is_taken); }

std::string check_file_or_append(const std::string& path, const std::function<bool(const std::string&)>& taken) {
    std::string current = path;
    while (taken(current)) {
        const auto split = split_path(current);
        bool exhausted = false;
        const auto stem = next_stem(split.stem, &exhausted);
        if (exhausted) return path;
        current = join(split.parent, split.extension ? stem + "." + *split.extension : stem);
    }
    return current;
}

std::string fit_file_name(const std::string& name, size_t max_bytes) {
    if (name.size() <= max_bytes) return name;
    constexpr size_t longest_kept_extension = 16;
    const size_t dot = name.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= longest_kept_extension &&
        name.size() - dot < max_bytes)
        extension = name.substr(dot);
    std::string stem = name.substr(0, name.size() - extension.size());
    size_t keep = max_bytes - extension.size();
    // Back off to the start of a character, so the cut never splits one.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    return stem.substr(0, keep) + extension;
}

}
