#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/download/url.h"

namespace vorn::download {

// Header name and value pairs in the order they are sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A value an HTTP header may carry: no control character other than tab.
bool is_valid_header_value(std::string_view value);

// The Referer that strict-origin-when-cross-origin allows from `source` to `request`, if any.
std::optional<std::string> referrer_for(std::string_view source, const Url& request);

// Cookie, User-Agent and Referer, in that order, each only when given and valid.
HeaderList build_download_headers(const std::optional<std::string>& cookie,
                                  const std::optional<std::string>& user_agent,
                                  const std::optional<std::string>& referrer_source, const Url& request);

// The page address a download may claim as its referrer: only one with the origin of the
// page the web view actually shows (an http or https page).
std::optional<Url> trusted_page_url(const std::optional<std::string>& claimed, const std::optional<Url>& current);

}
