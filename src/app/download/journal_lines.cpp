/*
 * Turns the partial-file journal's records into lines of text and back. intent_line, made_line and
 * gone_line each write one line, escaping the path with escaped so it stays a single word.
 * record_lines writes a whole snapshot from a set of records. parse_records replays lines in order
 * into a map keyed by path. A later line for the same path overrides an earlier one, and a "gone"
 * line drops the path.
 */
#include "app/download/journal_lines.h"

#include <glib.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn::download {

namespace {
// Longer lines are rejected as not belonging to a journal.
constexpr std::size_t kLongestLine = 16 * 1024;

// Spaces, controls and "%" as "%XX": one path is one word of a line.
std::string escaped(const std::string& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char byte : path) {
        if (byte <= 0x20 || byte == 0x7F || byte == '%') {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

// Reverses escaped. A word with a cut-short or non-hex escape, or with a raw space or control
// character, gives nothing.
std::optional<std::string> unescaped(std::string_view word) {
    std::string out;
    for (std::size_t at = 0; at < word.size(); ++at) {
        const auto byte = static_cast<unsigned char>(word[at]);
        if (byte == '%') {
            // At least two characters must follow the "%". In "ab%4" (size 4) the "%" sits at 2,
            // and 2 + 2 >= 4 rejects it.
            if (at + 2 >= word.size()) return std::nullopt;
            const int high = g_ascii_xdigit_value(word[at + 1]);
            const int low = g_ascii_xdigit_value(word[at + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            at += 2;
        } else if (byte <= 0x20 || byte == 0x7F) {
            return std::nullopt;
        } else {
            out += static_cast<char>(byte);
        }
    }
    // Checked after decoding, so "%2Fx" passes, while a decoded NUL, which no path can hold, is
    // rejected.
    if (!out.starts_with('/') || out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

template <typename Number>
std::optional<Number> number(std::string_view word) {
    Number value{};
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    // Stops at eight words and ignores the rest. Any line with more words then fails the field
    // count, and a double space yields an empty word that later checks reject.
    while (!line.empty() && out.size() < 8) {
        const std::size_t space = line.find(' ');
        out.push_back(line.substr(0, space));
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    return out;
}

std::optional<PartialKind> kind_of(std::string_view word) {
    if (word == "c") return PartialKind::command;
    if (word == "e") return PartialKind::engine;
    return std::nullopt;
}

// Every kind other than engine is written "c".
const char* kind_word(PartialKind kind) { return kind == PartialKind::engine ? "e" : "c"; }

}

std::string intent_line(PartialKind kind, std::int64_t when_ns, const std::string& path) {
    return std::string("intent ") + kind_word(kind) + " " + std::to_string(when_ns) + " - " + escaped(path) + "\n";
}

std::string made_line(PartialKind kind, const PartialJournal::Identity& identity, const std::string& path) {
    return std::string("made ") + kind_word(kind) + " " + std::to_string(identity.device) + " " +
           std::to_string(identity.inode) + " " + std::to_string(identity.born_ns) + " " + escaped(path) + "\n";
}

std::string gone_line(const std::string& path) { return "gone " + escaped(path) + "\n"; }

// An identity wins over an intent time, and a record with neither writes no line.
std::string record_lines(const PartialJournal::Records& records) {
    std::string text;
    for (const auto& [path, record] : records) {
        if (record.identity) {
            text += made_line(record.kind, *record.identity, path);
        } else if (record.intended_ns) {
            text += intent_line(record.kind, *record.intended_ns, path);
        }
    }
    return text;
}

Result<PartialJournal::Records> parse_records(const std::string& text) {
    PartialJournal::Records records;
    std::string_view rest = text;
    int line_number = 0;
    while (!rest.empty()) {
        ++line_number;
        const std::size_t end = rest.find('\n');
        const auto bad = [&](const char* why) { return Err{"line " + std::to_string(line_number) + ": " + why}; };
        // The last line must end in a newline, so a write cut off mid-line is reported rather than
        // read.
        if (end == std::string_view::npos) return bad("no line end");
        if (end > kLongestLine) return bad("too long");
        const auto fields = words(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        if (fields.empty()) return bad("empty");
        // The path is always the last word, whatever the keyword.
        const auto path = unescaped(fields.back());
        if (!path) return bad("not a path");
        if (fields[0] == "gone" && fields.size() == 2) {
            records.erase(*path);
            continue;
        }
        // "made" needs six words and every other keyword five. An unknown keyword with five words
        // passes here and is caught by the final else.
        if (fields.size() != (fields[0] == "made" ? 6 : 5)) return bad("not a record");
        const auto kind = kind_of(fields[1]);
        if (!kind) return bad("unknown kind");
        // Creates the record on first sight. An intent replaces it whole, dropping any identity,
        // while a made sets only the kind and identity and keeps an earlier intent time.
        PartialJournal::Record& record = records[*path];
        if (fields[0] == "intent") {
            const auto when = number<std::int64_t>(fields[2]);
            // The fourth word of an intent line must be exactly "-".
            if (!when || fields[3] != "-") return bad("not a record");
            record = PartialJournal::Record{*kind, when, std::nullopt};
        } else if (fields[0] == "made") {
            const auto device = number<std::uint64_t>(fields[2]);
            const auto inode = number<std::uint64_t>(fields[3]);
            const auto born = number<std::int64_t>(fields[4]);
            if (!device || !inode || !born) return bad("not a record");
            record.kind = *kind;
            record.identity = PartialJournal::Identity{*device, *inode, *born};
        } else {
            return bad("not a record");
        }
    }
    return records;
}

}
