/*
 * Decides which relying party id a page origin may act for. Only https origins with a host and
 * loopback http origins qualify. A requested id, lower-cased, must equal the host, or be a parent
 * domain of a host name that keeps at least one label in front of its public suffix, as judged by
 * libpsl's list.
 */
#include "app/passkey/relying_party.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <string_view>

namespace vorn::passkey {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool may_use_passkeys(const PageOrigin& origin) {
    const std::string_view host = origin.host;
    if (origin.scheme == "https") return !host.empty();
    if (origin.scheme == "http")
        return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host.ends_with(".localhost");
    return false;
}

bool is_ip_address(const std::string& host) {
    unsigned char buffer[16];
    if (inet_pton(AF_INET, host.c_str(), buffer) == 1) return true;
    // The brackets are stripped before inet_pton, which does not accept them.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buffer) == 1;
    return false;
}

const psl_ctx_t* suffix_list() {
    // The system's list when installed (updated with the distribution), else the built-in one.
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// An id has a registrable domain when it holds at least one label in front of its public suffix.
bool has_registrable_domain(std::string id) {
    if (id.ends_with('.')) id.pop_back();
    const char* suffix = psl_unregistrable_domain(suffix_list(), id.c_str());
    if (!suffix) return false;
    std::size_t suffix_length = std::string_view(suffix).size();
    // For "login.example.co.uk" (19 bytes) with suffix "co.uk" (5 bytes), 19 >= 7 and id[13] is
    // '.', so it is registrable; "co.uk" alone fails the length test.
    return id.size() >= suffix_length + 2 && id[id.size() - suffix_length - 1] == '.';
}

}

Result<std::string, PasskeyError> relying_party_id(const PageOrigin& origin,
                                                   const std::optional<std::string>& requested) {
    if (!may_use_passkeys(origin)) return Err{PasskeyError::SecurityError};
    const std::string host = ascii_lower(origin.host);
    if (!requested) return host;
    if (requested->empty()) return Err{PasskeyError::SecurityError};

    const std::string id = ascii_lower(*requested);
    if (id == host) return id;
    // An address has no parent domains: 10.0.0.1 must not claim "0.1".
    if (is_ip_address(host)) return Err{PasskeyError::SecurityError};
    // The dot check makes "a.example.com" a child of "example.com" while "badexample.com" is not.
    const bool parent_domain = host.size() > id.size() && host.ends_with(id) &&
                               host[host.size() - id.size() - 1] == '.';
    if (!parent_domain || !has_registrable_domain(id)) return Err{PasskeyError::SecurityError};
    return id;
}

}
