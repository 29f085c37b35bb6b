#pragma once
#include <cstdint>
#include <string_view>

namespace vorn::passkey {

// The failures a page can be told of; each becomes the exception of the same name in the page.
enum class PasskeyError : std::uint8_t {
    NotAllowedError = 0,
    SecurityError = 1,
    InvalidStateError = 2,
    NotSupportedError = 3,
    TypeError = 4,
};

constexpr std::string_view error_name(PasskeyError error) {
    switch (error) {
    case PasskeyError::NotAllowedError: return "NotAllowedError";
    case PasskeyError::SecurityError: return "SecurityError";
    case PasskeyError::InvalidStateError: return "InvalidStateError";
    case PasskeyError::NotSupportedError: return "NotSupportedError";
    case PasskeyError::TypeError: return "TypeError";
    }
    return "NotAllowedError";
}

}
