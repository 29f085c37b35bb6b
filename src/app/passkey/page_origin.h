#pragma once
#include <cstdint>
#include <string>

namespace vorn::passkey {

// Where a passkey message comes from, as the engine reports the posting frame's origin.
struct PageOrigin {
    std::string scheme;      // lower case
    std::string host;        // exactly as reported
    std::uint16_t port = 0;  // 0: no port of its own

    // scheme "://" host, then ":" port unless the port is 0.
    std::string text() const {
        std::string out = scheme + "://" + host;
        if (port != 0) out.append(":").append(std::to_string(port));
        return out;
    }
};

}
