#pragma once
#include <optional>
#include <string>

#include "app/download/cookies.h"
#include "app/download/http_client.h"
#include "app/download/url.h"
#include "util/result.h"

namespace vorn::download {

constexpr int kMaxRedirects = 10;

// Sends the GET for `url` and follows 301, 302, 303, 307 and 308 responses that carry a Location
// (GET every time, at most ten), requiring http or https on every hop and rebuilding Cookie and
// Referer for each. The result is the first response that is not such a redirect.
Result<HttpResponse> fetch_following_redirects(const DownloadClient& client, const Url& url, CookieSource& cookies,
                                               const std::optional<std::string>& user_agent,
                                               std::optional<std::string> referrer_source);

// Whether a header value is visible ASCII (tab allowed), the form a redirect target must take.
bool is_visible_ascii(std::string_view value);

}
