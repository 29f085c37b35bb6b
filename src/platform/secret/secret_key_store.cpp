#include "platform/secret/secret_key_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <mutex>
#include <string>

#include "util/gobject_ptr.h"

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kFolderAttribute = "data-folder";
constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* device_key_schema() {
    static const SecretSchema schema = {
        "org.lystrand.vorn.PasskeyDeviceKey",
        SECRET_SCHEMA_NONE,
        {{kFolderAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

using SecretValuePtr = CPtr<SecretValue, secret_value_unref>;

bool bus_says_true(GDBusConnection* bus, const char* method, const char* name) {
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  error.out()));
    gboolean answer = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &answer);
    return answer;
}

bool activatable(GDBusConnection* bus, const char* name) {
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  error.out()));
    if (!reply) return false;
    GStrvPtr names;
    char** raw = nullptr;
    g_variant_get(reply.get(), "(^as)", &raw);
    names.reset(raw);
    return raw && g_strv_contains(raw, name);
}

class SecretKeyStore : public DeviceKeyStore {
public:
    explicit SecretKeyStore(fs::path folder) : folder_(std::move(folder)) {}

    Result<std::optional<DeviceKey>> load() override {
        GErrorSlot error;
        SecretValuePtr value(lookup(error));
        if (error) {
            // The connection libsecret keeps may belong to a service that has since restarted.
            secret_service_disconnect();
            GErrorSlot again;
            value = lookup(again);
            if (again) return Err{std::string("the Secret Service did not answer: ") + again.message()};
        }
        if (!value) return std::optional<DeviceKey>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        DeviceKey key{};
        if (length != key.size()) return Err{name() + " does not hold a 32-byte key"};
        std::copy(bytes, bytes + length, key.begin());
        return std::optional<DeviceKey>(key);
    }

    // The lock keeps two ceremonies of this process from each keeping a key of their own.
    Result<DeviceKey> keep(const DeviceKey& candidate) override {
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
    SecretValuePtr lookup(GErrorSlot& error) const {
        return SecretValuePtr(secret_password_lookup_binary_sync(device_key_schema(), nullptr, error.out(),
                                                                 kFolderAttribute, folder_.c_str(), nullptr));
    }

    fs::path folder_;
    std::mutex mutex_;
};

// Decides between the Secret Service and the file when first used.
class ChosenKeyStore : public DeviceKeyStore {
public:
    explicit ChosenKeyStore(fs::path folder) : folder_(std::move(folder)) {}

    Result<std::optional<DeviceKey>> load() override { return chosen().load(); }
    Result<DeviceKey> keep(const DeviceKey& candidate) override { return chosen().keep(candidate); }
    std::string name() const override { return chosen().name(); }

private:
    DeviceKeyStore& chosen() const {
        std::call_once(chosen_once_, [this] {
            fs::path keys = folder_ / "keys";
            auto file = file_key_store(keys);
            if (secret_service_present())
                store_ = moving_key_store(secret_key_store(folder_), file, keys / kDeviceKeyFile);
            else
                store_ = file;
        });
        return *store_;
    }

    fs::path folder_;
    mutable std::once_flag chosen_once_;
    mutable std::shared_ptr<DeviceKeyStore> store_;
};

}

bool secret_service_present() {
    GErrorSlot error;
    GObjectPtr<GDBusConnection> bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return false;
    return bus_says_true(bus.get(), "NameHasOwner", kSecretsName) || activatable(bus.get(), kSecretsName);
}

std::shared_ptr<DeviceKeyStore> secret_key_store(fs::path data_folder) {
    return std::make_shared<SecretKeyStore>(fs::absolute(data_folder).lexically_normal());
}

std::shared_ptr<DeviceKeyStore> device_key_store(fs::path data_folder) {
    return std::make_shared<ChosenKeyStore>(std::move(data_folder));
}

}
