#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace vorn {

// RFC 4648 with "+" and "/", "=" padded.
std::string encode_base64(ByteView data);
// Accepts only what encode_base64 writes: canonical padding, zero bits past the data.
std::optional<Bytes> decode_base64(std::string_view text);

// RFC 4648 URL-safe alphabet ("-" and "_"), never padded.
std::string encode_base64url(ByteView data);
// Trailing "=" are ignored; anything else outside the alphabet, a dangling single character or
// non-zero bits past the data fail.
std::optional<Bytes> decode_base64url(std::string_view text);

}
