/*
 * Parses with g_uri_parse, leaving percent-escapes encoded; an empty host counts as none, like a
 * missing one.
 */
#include "app/common/address.h"

#include "util/gobject_ptr.h"

namespace vorn {
std::optional<std::string> host_of(const std::string& url) {
    GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    if (!host || !*host) return std::nullopt;
    return std::string(host);
}
}
