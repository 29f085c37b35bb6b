/*
 * Builds the headers sent with a download: cookie, user agent and a referrer cut down from a
 * source page by origin rules, plus a check that a page address claimed by a download shares the
 * shown page's origin.
 */
#include "app/download/request_headers.h"

namespace vorn::download {

// Same origin sends the full address without credentials or fragment; a cross-origin request gets
// only the origin followed by "/", and an https page sends nothing to http. Unparsable or non-http
// text gives no referrer.
std::optional<std::string> referrer_for(std::string_view source, const http::RequestUrl& request) {
    auto parsed = http::RequestUrl::parse(source);
    if (!parsed.ok() || !parsed->is_http() || !request.is_http()) return std::nullopt;
    const http::RequestUrl page = parsed->without_credentials_and_fragment();
    std::string referrer;
    if (http::same_origin(page, request)) {
        referrer = page.text();
    } else if (page.scheme() == "https" && request.scheme() == "http") {
        return std::nullopt;  // never leak an https page to a plain http server
    } else {
        referrer = page.ascii_origin() + "/";
    }
    if (!http::is_valid_header_value(referrer)) return std::nullopt;
    return referrer;
}

http::HeaderList build_download_headers(const std::optional<std::string>& cookie,
                                        const std::optional<std::string>& user_agent,
                                        const std::optional<std::string>& referrer_source,
                                        const http::RequestUrl& request) {
    http::HeaderList headers;
    if (cookie) headers.emplace_back("Cookie", *cookie);
    if (user_agent && http::is_valid_header_value(*user_agent)) headers.emplace_back("User-Agent", *user_agent);
    if (referrer_source) {
        if (auto referrer = referrer_for(*referrer_source, request)) headers.emplace_back("Referer", *referrer);
    }
    return headers;
}

std::optional<http::RequestUrl> trusted_page_url(const std::optional<std::string>& claimed,
                                                 const std::optional<http::RequestUrl>& current) {
    // Both values must be present and the shown page http or https; the claimed address comes back
    // only when it parses and its origin matches.
    if (!claimed || !current) return std::nullopt;
    auto parsed = http::RequestUrl::parse(*claimed);
    if (!parsed.ok() || !current->is_http()) return std::nullopt;
    if (!http::same_origin(*parsed, *current)) return std::nullopt;
    return std::move(parsed).value();
}

}
