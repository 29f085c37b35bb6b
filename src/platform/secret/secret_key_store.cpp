#include "platform/secret/secret_key_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <mutex>
#include <string>

#include "platform/passkey/file_lock.h"
#include "util/gobject_ptr.h"

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kFolderAttribute = "data-folder";
constexpr const char* kContentType = "application/octet-stream";
// A keyring daemon comes up in well under a second; one that takes this long is not coming.
constexpr int kStartLimitMs = 10000;

const SecretSchema* device_key_schema() {
    static const SecretSchema schema = {
        "org.lystrand.vorn.PasskeyDeviceKey",
        SECRET_SCHEMA_NONE,
        {{kFolderAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

using SecretValuePtr = CPtr<SecretValue, secret_value_unref>;
using HashTablePtr = CPtr<GHashTable, g_hash_table_unref>;

struct ObjectList {
    GList* items = nullptr;
    ObjectList() = default;
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    ~ObjectList() { g_list_free_full(items, g_object_unref); }
};

GObjectPtr<GDBusConnection> session_bus() {
    GErrorSlot error;
    return adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

GVariantPtr bus_call(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* reply,
                     int timeout_ms, GErrorSlot& error) {
    return GVariantPtr(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, parameters, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, error.out()));
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
    GErrorSlot error;
    auto reply = bus_call(bus, "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), 5000, error);
    gboolean answer = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &answer);
    return answer;
}

bool activatable(GDBusConnection* bus, const char* name) {
    GErrorSlot error;
    auto reply = bus_call(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), 5000, error);
    if (!reply) return false;
    char** raw = nullptr;
    g_variant_get(reply.get(), "(^as)", &raw);
    GStrvPtr names(raw);
    return raw && g_strv_contains(raw, name);
}

GObjectPtr<SecretService> connect(GErrorSlot& error) {
    return adopt_gobject(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
}

enum class Unlock { Done, Refused, Failed };

// Unlocks the default collection; the service asks the user when it is locked, and answers at
// once when it is not (a cached "locked" state may be stale, so it is not consulted). Refused
// when it stays locked: the user refused, or no one could be asked.
Unlock unlock_default(SecretService* service, std::string& label, GErrorSlot& error) {
    GObjectPtr<SecretCollection> collection = adopt_gobject(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                         error.out()));
    if (error) return Unlock::Failed;
    if (!collection) return Unlock::Done;  // no default collection yet: nothing is kept there
    GCharPtr name(secret_collection_get_label(collection.get()));
    label = name ? name.get() : "";
    GList only{collection.get(), nullptr, nullptr};
    gint unlocked = secret_service_unlock_sync(service, &only, nullptr, nullptr, error.out());
    if (error) return Unlock::Failed;
    return unlocked > 0 ? Unlock::Done : Unlock::Refused;
}

std::string locked_text(const std::string& label) {
    return "the keyring" + (label.empty() ? std::string() : " \"" + label + "\"") + " was not unlocked";
}

class SecretKeyStore : public DeviceKeyStore {
public:
    explicit SecretKeyStore(fs::path folder) : folder_(std::move(folder)) {}

    KeyResult<std::optional<DeviceKey>> load() override {
        auto found = read();
        if (!found && found.error().kind == KeyStoreError::Kind::Unreadable) {
            // The connection libsecret keeps may belong to a service that has since restarted.
            secret_service_disconnect();
            found = read();
        }
        return found;
    }

    // The lock keeps two ceremonies of this process from each keeping a key of their own.
    KeyResult<DeviceKey> keep(const DeviceKey& candidate) override {
        std::lock_guard lock(mutex_);
        auto existing = load();
        if (!existing) return Err{existing.error()};
        if (*existing) return **existing;
        SecretValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(candidate.data()),
                                              static_cast<gssize>(candidate.size()), kContentType));
        GErrorSlot error;
        std::string label = "Passkey device key for " + folder_.string();
        if (!secret_password_store_binary_sync(device_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               value.get(), nullptr, error.out(), kFolderAttribute, folder_.c_str(),
                                               nullptr))
            return Err{std::string("the Secret Service did not keep the key: ") + error.message()};
        auto kept = load();
        if (!kept) return Err{kept.error()};
        if (!*kept) return Err{name() + " vanished after it was kept"};
        return **kept;
    }

    std::string name() const override {
        return "the Secret Service item \"Passkey device key for " + folder_.string() + "\"";
    }

private:
    // As libsecret programs read a secret: a locked keyring is unlocked first, because the
    // service finds nothing in it while it is locked.
    KeyResult<std::optional<DeviceKey>> read() const {
        GErrorSlot error;
        auto service = connect(error);
        if (!service) return Err{std::string("the Secret Service did not answer: ") + error.message()};
        std::string label;
        switch (unlock_default(service.get(), label, error)) {
        case Unlock::Done:
            break;
        case Unlock::Refused:
            return Err{KeyStoreError{KeyStoreError::Kind::Locked, locked_text(label)}};
        case Unlock::Failed:
            return Err{std::string("the Secret Service did not answer: ") + error.message()};
        }
        HashTablePtr attributes(secret_attributes_build(device_key_schema(), kFolderAttribute, folder_.c_str(), nullptr));
        ObjectList items;
        auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        items.items = secret_service_search_sync(service.get(), device_key_schema(), attributes.get(), flags, nullptr,
                                                 error.out());
        if (error) return Err{std::string("the Secret Service did not answer: ") + error.message()};
        bool locked = false;
        for (GList* item = items.items; item; item = item->next) {
            // Only unlocked items come with their secret.
            SecretValuePtr value(secret_item_get_secret(SECRET_ITEM(item->data)));
            if (!value) {
                locked = true;
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            DeviceKey key{};
            if (length != key.size()) return Err{name() + " does not hold a 32-byte key"};
            std::copy(bytes, bytes + length, key.begin());
            return std::optional<DeviceKey>(key);
        }
        if (locked) return Err{KeyStoreError{KeyStoreError::Kind::Locked, locked_text({})}};
        return std::optional<DeviceKey>();
    }

    fs::path folder_;
    std::mutex mutex_;
};

// Stands for a Secret Service that the bus could not start: the key file, while there is one or
// while none is needed. Its name says where the key would be otherwise.
class UnstartedKeyStore : public DeviceKeyStore {
public:
    UnstartedKeyStore(std::shared_ptr<DeviceKeyStore> file, std::shared_ptr<DeviceKeyStore> service, std::string why)
        : file_(std::move(file)), service_(std::move(service)), why_(std::move(why)) {}

    KeyResult<std::optional<DeviceKey>> load() override { return file_->load(); }
    KeyResult<DeviceKey> keep(const DeviceKey& candidate) override { return file_->keep(candidate); }
    std::string name() const override {
        return service_->name() + " (the Secret Service could not start: " + why_ + ") or " + file_->name();
    }

private:
    std::shared_ptr<DeviceKeyStore> file_;
    std::shared_ptr<DeviceKeyStore> service_;
    std::string why_;
};

// Decides between the Secret Service and the file when first used.
class ChosenKeyStore : public DeviceKeyStore {
public:
    explicit ChosenKeyStore(fs::path folder) : folder_(std::move(folder)) {}

    KeyResult<std::optional<DeviceKey>> load() override { return chosen().load(); }

    // Another instance may be keeping the folder's first key right now: the lock makes this one
    // wait, and the kept key is read again under it.
    KeyResult<DeviceKey> keep(const DeviceKey& candidate) override {
        std::error_code ignored;
        fs::create_directories(folder_, ignored);
        auto lock = FileLock::take(folder_ / kStoreLockFile);
        if (!lock) return Err{"cannot lock " + (folder_ / kStoreLockFile).string() + ": " + lock.error()};
        return chosen().keep(candidate);
    }

    // A service that cannot start serves only while no key is needed from it.
    bool can_serve(bool key_needed) override {
        if (!key_needed) return true;
        chosen();
        if (!unstarted_) return true;
        auto kept = store_->load();
        return kept && *kept;
    }

    std::string name() const override { return chosen().name(); }

private:
    DeviceKeyStore& chosen() const {
        std::call_once(chosen_once_, [this] {
            fs::path keys = folder_ / "keys";
            auto file = file_key_store(keys);
            std::string why;
            switch (secret_service_state(&why)) {
            case SecretServiceState::Running:
                store_ = moving_key_store(secret_key_store(folder_), file, keys / kDeviceKeyFile);
                break;
            case SecretServiceState::Absent:
                store_ = file;
                break;
            case SecretServiceState::CannotStart:
                unstarted_ = true;
                store_ = std::make_shared<UnstartedKeyStore>(file, secret_key_store(folder_), why);
                break;
            }
        });
        return *store_;
    }

    fs::path folder_;
    mutable std::once_flag chosen_once_;
    mutable std::shared_ptr<DeviceKeyStore> store_;
    mutable bool unstarted_ = false;
};

}

SecretServiceState secret_service_state(std::string* why) {
    auto bus = session_bus();
    if (!bus) return SecretServiceState::Absent;
    if (name_has_owner(bus.get(), kSecretsName)) return SecretServiceState::Running;
    if (!activatable(bus.get(), kSecretsName)) return SecretServiceState::Absent;
    GErrorSlot error;
    auto started = bus_call(bus.get(), "StartServiceByName", g_variant_new("(su)", kSecretsName, 0u),
                            G_VARIANT_TYPE("(u)"), kStartLimitMs, error);
    if (started) return SecretServiceState::Running;
    if (why) {
        if (*error.out()) g_dbus_error_strip_remote_error(*error.out());
        *why = error.message();
    }
    return SecretServiceState::CannotStart;
}

bool secret_service_present() {
    auto bus = session_bus();
    if (!bus) return false;
    return name_has_owner(bus.get(), kSecretsName) || activatable(bus.get(), kSecretsName);
}

std::shared_ptr<DeviceKeyStore> secret_key_store(fs::path data_folder) {
    return std::make_shared<SecretKeyStore>(fs::absolute(data_folder).lexically_normal());
}

std::shared_ptr<DeviceKeyStore> device_key_store(fs::path data_folder) {
    return std::make_shared<ChosenKeyStore>(std::move(data_folder));
}

}
