/*
 * Byte buffer and view types, with helpers that view text as bytes and append one buffer to
 * another.
 */
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorn {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/* The view borrows the text's storage and must not outlive it. */
inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline void append(Bytes& out, ByteView more) { out.insert(out.end(), more.begin(), more.end()); }

}
