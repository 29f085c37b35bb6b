#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorn::passkey {

inline constexpr const char* kStoreFile = "passkeys.json";

// One stored credential, written with its members in this order.
struct Passkey {
    std::string id;  // base64url of the 16-byte credential id
    std::string rp_id;
    std::string user_handle;  // base64url
    std::string user_name;
    std::string display_name;
    std::string key;            // the key's token data, standard Base64
    std::uint64_t created = 0;  // seconds since 1970

    bool operator==(const Passkey&) const = default;
};

struct Store {
    std::vector<Passkey> passkeys;
};

// Reads the store; a missing file is an empty store. An unreadable or unparsable file writes its
// "[Vorn] " line and fails.
Result<Store> load_store(const std::filesystem::path& path);

// Replaces every passkey of the same relying party and user handle, appending the new one.
void upsert(Store& store, Passkey passkey);

// The store text: two-space indented, no final newline.
std::string store_text(const Store& store);

// Writes "passkeys.json.tmp" (0600), syncs it, renames it over the store and syncs the folder.
// The error is the system's description of what stopped it.
Status save_store(const std::filesystem::path& path, const Store& store);

// Ends a create ceremony's store work: under an exclusive lock on "passkeys.json.lock" beside the
// store, so that no other process's save falls in between, reloads the store, upserts and saves.
// Waits while another instance holds the lock: call it on the runtime's pool, never on the main
// thread. Failures write their "[Vorn] " line.
Status add_passkey(const std::filesystem::path& path, Passkey passkey);

namespace detail {
// save_store with a step between writing the temporary file and renaming it (tests stop there).
Status save_store(const std::filesystem::path& path, const Store& store, const std::function<void()>& before_rename);
}

}
