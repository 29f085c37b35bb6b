#include "app/common/auth_target.h"

#include "util/url.h"

namespace vorn::common {

std::optional<AuthTarget> auth_target(const config::WindowConfig& w, bool basic_auth,
                                      const std::optional<std::string>& restored) {
    if (w.url_type != "web" || !(basic_auth || w.ignore_certificate_errors)) return std::nullopt;
    auto configured_host = host_of(w.url);
    if (!configured_host) return std::nullopt;
    // A restored address still loads first, but trust stays with the configured host.
    return AuthTarget{restored.value_or(w.url), *configured_host, w.url};
}

}
