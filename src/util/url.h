#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorn {

// An absolute address split into the parts the program looks at.
struct UrlParts {
    std::string scheme;  // always lower case
    std::string host;    // empty when the address has none
    int port = -1;       // -1 when the address names none
    std::string path;
    std::optional<std::string> query;  // none when the address has no "?"

    bool is_web() const { return scheme == "http" || scheme == "https"; }
    // The port, or the scheme's own (see default_port).
    int effective_port() const;
};

// How the path keeps percent escapes: as written, or decoded (the host is always decoded).
enum class UrlEscapes { kept, decoded };

// The parts of an absolute address; the parser's message when it does not parse.
Result<UrlParts> parse_url(std::string_view text, UrlEscapes escapes = UrlEscapes::kept);

// The host of an absolute address, none when it has no host or does not parse.
std::optional<std::string> host_of(std::string_view url);

// The port a scheme uses when an address names none: 80 for http and ws, 443 for https and wss,
// 21 for ftp, -1 for any other scheme.
int default_port(std::string_view scheme);

}
