#include "util/json/writer.h"

#include <glib.h>

#include <cstdio>

namespace vorn::json {

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

namespace {

void append_escape(std::string& out, unsigned unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
    out += buffer;
}

}

std::string ascii_only(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t at = 0; at < json.size();) {
        auto byte = static_cast<unsigned char>(json[at]);
        if (byte < 0x80) {
            out += json[at++];
            continue;
        }
        gunichar c = g_utf8_get_char_validated(json.data() + at, static_cast<gssize>(json.size() - at));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            append_escape(out, 0xfffd);
            ++at;
            continue;
        }
        if (c > 0xffff) {
            append_escape(out, 0xd800 + ((c - 0x10000) >> 10));
            append_escape(out, 0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            append_escape(out, c);
        }
        at += static_cast<std::size_t>(g_utf8_skip[byte]);
    }
    return out;
}

}
