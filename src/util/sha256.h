/*
 * Hashes a byte span with SHA-256 into a 32-byte digest.
 */
#pragma once
#include <array>
#include <cstdint>

#include "util/bytes.h"

namespace vorn {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);

}
