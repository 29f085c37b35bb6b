#include "app/download/redirects.h"

#include "app/download/request_headers.h"

namespace vorn::download {

namespace {
bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> sent_referer(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (name == "Referer") return value;
    }
    return std::nullopt;
}

Result<Url> redirect_target(const Url& hop, const std::string& location) {
    if (!is_visible_ascii(location)) return Err{"Invalid download redirect: header value is not visible ASCII"};
    auto target = hop.join(location);
    if (!target.ok()) return Err{"Invalid download redirect: " + target.error()};
    return target;
}
}

bool is_visible_ascii(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c >= 0x7f) return false;
    }
    return true;
}

Result<HttpResponse> fetch_following_redirects(const DownloadClient& client, const Url& url, CookieSource& cookies,
                                               const std::optional<std::string>& user_agent,
                                               std::optional<std::string> referrer_source) {
    Url hop = url;
    for (int redirects = 0;; ++redirects) {
        if (!hop.is_http()) return Err{"Downloads require an HTTP(S) URL"};
        const auto headers =
            build_download_headers(cookie_header_for_url(cookies, hop), user_agent, referrer_source, hop);
        // Once a hop sends no Referer, or only an origin, no later hop sends more.
        referrer_source = sent_referer(headers);
        auto response = client.get(hop, headers);
        if (!response.ok()) return response;
        const auto location = response->location();
        if (!is_redirect(response->status()) || !location) return response;
        if (redirects == kMaxRedirects) return Err{"Download exceeded 10 redirects"};
        auto target = redirect_target(hop, *location);
        if (!target.ok()) return Err{target.error()};
        hop = std::move(target).value();
    }
}

}
