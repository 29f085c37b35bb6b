#include "util/sha256.h"

#include <openssl/sha.h>

namespace vorn {

Sha256Digest sha256(ByteView data) {
    Sha256Digest digest{};
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

}
