#include "util/json/writer.h"

#include <cstdio>

#include "util/json/utf8.h"

namespace vorn::json {

namespace {

void append_escape(std::string& out, unsigned unit) {
    char buffer[8];
    // This gives lowercase hex digits. A unit up to 0xFFFF takes six characters plus the
    // terminator, which fits in the buffer.
    std::snprintf(buffer, sizeof buffer, "\\u%04x", unit);
    out += buffer;
}

}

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
            // The unsigned cast keeps bytes from 0x80 up out of this branch, so multibyte UTF-8
            // passes through whole.
            if (static_cast<unsigned char>(c) < 0x20) {
                append_escape(out, static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string ascii_only(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    while (!json.empty()) {
        std::uint32_t c = 0;
        std::size_t length = decode_utf8(json, c);
        if (length == 0) {
            append_escape(out, 0xfffd);
            length = 1;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c > 0xffff) {
            append_escape(out, 0xd800 + ((c - 0x10000) >> 10));
            append_escape(out, 0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            append_escape(out, c);
        }
        json.remove_prefix(length);
    }
    return out;
}

}
