#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/http/headers.h"
#include "app/http/request_url.h"

namespace vorn::download {

// The Referer that strict-origin-when-cross-origin allows from `source` to `request`, if any.
std::optional<std::string> referrer_for(std::string_view source, const http::RequestUrl& request);

// Cookie, User-Agent and Referer, in that order, each only when given and valid.
http::HeaderList build_download_headers(const std::optional<std::string>& cookie,
                                        const std::optional<std::string>& user_agent,
                                        const std::optional<std::string>& referrer_source,
                                        const http::RequestUrl& request);

// The page address a download may claim as its referrer: only one with the origin of the
// page the web view actually shows (an http or https page).
std::optional<http::RequestUrl> trusted_page_url(const std::optional<std::string>& claimed,
                                                 const std::optional<http::RequestUrl>& current);

}
