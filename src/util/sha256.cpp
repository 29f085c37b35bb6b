#include "util/sha256.h"

#include <glib.h>

#include "util/gobject_ptr.h"

namespace vorn {

// GLib's, so that hashing never loads libcrypto.
Sha256Digest sha256(ByteView data) {
    CPtr<GChecksum, g_checksum_free> checksum(g_checksum_new(G_CHECKSUM_SHA256));
    // A span holds at most PTRDIFF_MAX bytes, so the size fits GLib's signed length.
    g_checksum_update(checksum.get(), data.data(), static_cast<gssize>(data.size()));
    Sha256Digest digest{};
    gsize length = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &length);
    return digest;
}

}
