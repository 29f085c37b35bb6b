#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "app/download/request_headers.h"
#include "app/http/request_url.h"
#include "util/result.h"

namespace vorn::download {

constexpr int kMaxRedirects = 10;

// 301, 302, 303, 307 and 308: followed with GET when they carry a Location.
bool is_redirect(unsigned status);

// Where a redirect from `hop` with this Location leads; "Invalid download redirect: ..." when
// the value is not visible ASCII or does not resolve.
Result<http::RequestUrl> redirect_target(const http::RequestUrl& hop, const std::string& location);

// The Referer among `headers`, which becomes the next hop's referrer source: once a hop sends
// no Referer, or only an origin, no later hop sends more.
std::optional<std::string> sent_referer(const http::HeaderList& headers);

// Whether a header value is visible ASCII (tab allowed), the form a redirect target must take.
bool is_visible_ascii(std::string_view value);

}
