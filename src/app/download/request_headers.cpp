#include "app/download/request_headers.h"

namespace vorn::download {

bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

std::optional<std::string> referrer_for(std::string_view source, const Url& request) {
    auto parsed = Url::parse(source);
    if (!parsed.ok() || !parsed->is_http() || !request.is_http()) return std::nullopt;
    const Url page = parsed->without_credentials_and_fragment();
    std::string referrer;
    if (same_origin(page, request)) {
        referrer = page.text();
    } else if (page.scheme() == "https" && request.scheme() == "http") {
        return std::nullopt;  // never leak an https page to a plain http server
    } else {
        referrer = page.ascii_origin() + "/";
    }
    if (!is_valid_header_value(referrer)) return std::nullopt;
    return referrer;
}

HeaderList build_download_headers(const std::optional<std::string>& cookie,
                                  const std::optional<std::string>& user_agent,
                                  const std::optional<std::string>& referrer_source, const Url& request) {
    HeaderList headers;
    if (cookie) headers.emplace_back("Cookie", *cookie);
    if (user_agent && is_valid_header_value(*user_agent)) headers.emplace_back("User-Agent", *user_agent);
    if (referrer_source) {
        if (auto referrer = referrer_for(*referrer_source, request)) headers.emplace_back("Referer", *referrer);
    }
    return headers;
}

std::optional<Url> trusted_page_url(const std::optional<std::string>& claimed, const std::optional<Url>& current) {
    if (!claimed || !current) return std::nullopt;
    auto parsed = Url::parse(*claimed);
    if (!parsed.ok() || !current->is_http()) return std::nullopt;
    if (!same_origin(*parsed, *current)) return std::nullopt;
    return std::move(parsed).value();
}

}
