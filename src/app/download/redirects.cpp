/*
 * Helpers for following download redirects: recognizing redirect statuses, checking a Location
 * value and resolving it against the current hop, and finding the Referer a hop sent.
 */
#include "app/download/redirects.h"

namespace vorn::download {

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> sent_referer(const http::HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (name == "Referer") return value;
    }
    return std::nullopt;
}

Result<http::RequestUrl> redirect_target(const http::RequestUrl& hop, const std::string& location) {
    if (!is_visible_ascii(location)) return Err{"Invalid download redirect: header value is not visible ASCII"};
    auto target = hop.join(location);
    if (!target.ok()) return Err{"Invalid download redirect: " + target.error()};
    return target;
}

bool is_visible_ascii(std::string_view value) {
    for (unsigned char c : value) {
        // Rejects control bytes other than tab, DEL and every non-ASCII byte, so "a\tb" passes and
        // a value holding a newline fails.
        if ((c < 0x20 && c != '\t') || c >= 0x7f) return false;
    }
    return true;
}

}
