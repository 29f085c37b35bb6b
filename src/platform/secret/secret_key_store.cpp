#include "platform/secret/secret_key_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/main_thread.h"
#include "platform/passkey/file_lock.h"
#include "util/gobject_ptr.h"

namespace vorn::platform::secret {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kFolderAttribute = "data-folder";
constexpr const char* kContentType = "application/octet-stream";
// A keyring daemon comes up in well under a second; one that takes this long is not coming.
constexpr int kStartLimitMs = 10000;

const SecretSchema* device_key_schema() {
    static const SecretSchema schema = {"org.lystrand.vorn.PasskeyDeviceKey",
                                        SECRET_SCHEMA_NONE,
                                        {{kFolderAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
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

// Whether the collection is locked, asked of the service now: the proxy's cached state may be
// stale (the daemon may have restarted). None, with `error` set, when it did not answer.
std::optional<bool> locked_now(SecretCollection* collection, GErrorSlot& error) {
    GDBusProxy* proxy = G_DBUS_PROXY(collection);
    GVariantPtr reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    if (!reply) return std::nullopt;
    GVariant* raw = nullptr;
    g_variant_get(reply.get(), "(v)", &raw);
    GVariantPtr value(raw);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
        g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "the collection's Locked is no boolean");
        return std::nullopt;
    }
    return g_variant_get_boolean(value.get());
}

// One unlock on the main loop, carried through libsecret's callbacks: the service, its default
// collection (made when missing and allowed), then the unlock, which answers at once when the
// collection is not locked. Cancelling answers at once, and the steps that ask nobody stop; a
// prompt that is up is left to the user, since GNOME Keyring (42) aborts when its caller
// dismisses the prompt it shows, which would lock every program out of the keyring.
struct Answer {
    std::function<void(bool)> done;
    void give(bool ready) {
        if (auto once = std::move(done)) {
            done = nullptr;
            once(ready);
        }
    }
};

void on_cancelled(GCancellable*, gpointer data) {
    auto answer = *static_cast<std::shared_ptr<Answer>*>(data);
    kiln::post_to_main([answer] { answer->give(false); });
}

struct Preparation {
    bool may_create = false;
    GObjectPtr<GCancellable> cancellable;
    std::shared_ptr<Answer> answer;
    gulong cancel_handler = 0;
    GObjectPtr<SecretService> service;

    static void finish(Preparation* raw) {
        std::unique_ptr<Preparation> preparation(raw);
        GCancellable* cancellable = preparation->cancellable.get();
        if (preparation->cancel_handler) g_cancellable_disconnect(cancellable, preparation->cancel_handler);
        preparation->answer->give(!g_cancellable_is_cancelled(cancellable));
    }
};

void on_unlocked(GObject* source, GAsyncResult* result, gpointer data) {
    GList* unlocked = nullptr;
    secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, nullptr);
    g_list_free_full(unlocked, g_object_unref);
    Preparation::finish(static_cast<Preparation*>(data));
}

void on_created(GObject*, GAsyncResult* result, gpointer data) {
    GObjectPtr<SecretCollection> made = adopt_gobject(secret_collection_create_finish(result, nullptr));
    Preparation::finish(static_cast<Preparation*>(data));
}

void on_collection(GObject*, GAsyncResult* result, gpointer data) {
    auto* preparation = static_cast<Preparation*>(data);
    GErrorSlot error;
    GObjectPtr<SecretCollection> collection = adopt_gobject(secret_collection_for_alias_finish(result, error.out()));
    if (g_cancellable_is_cancelled(preparation->cancellable.get())) return Preparation::finish(preparation);
    if (!collection && !error && preparation->may_create)
        return secret_collection_create(preparation->service.get(), "Login", SECRET_COLLECTION_DEFAULT,
                                        SECRET_COLLECTION_CREATE_NONE, nullptr, on_created, preparation);
    if (!collection) return Preparation::finish(preparation);
    GList only{collection.get(), nullptr, nullptr};
    secret_service_unlock(preparation->service.get(), &only, nullptr, on_unlocked, preparation);
}

void on_service(GObject*, GAsyncResult* result, gpointer data) {
    auto* preparation = static_cast<Preparation*>(data);
    preparation->service = adopt_gobject(secret_service_get_finish(result, nullptr));
    if (!preparation->service) return Preparation::finish(preparation);
    secret_collection_for_alias(preparation->service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                preparation->cancellable.get(), on_collection, preparation);
}

void start_preparation(bool may_create, GCancellable* cancellable, std::function<void(bool)> done) {
    auto answer = std::make_shared<Answer>(Answer{std::move(done)});
    auto* preparation = new Preparation{may_create, GObjectPtr<GCancellable>::retain(cancellable), answer, 0, {}};
    if (cancellable)
        preparation->cancel_handler = g_cancellable_connect(cancellable, G_CALLBACK(on_cancelled),
                                                            new std::shared_ptr<Answer>(answer), [](gpointer data) {
                                                                delete static_cast<std::shared_ptr<Answer>*>(data);
                                                            });
    secret_service_get(SECRET_SERVICE_NONE, cancellable, on_service, preparation);
}

std::string locked_text(const std::string& label) {
    return "the keyring" + (label.empty() ? std::string() : " \"" + label + "\"") + " was not unlocked";
}

class SecretKeyStore : public passkey::DeviceKeyStore {
public:
    explicit SecretKeyStore(fs::path folder) : folder_(std::move(folder)) {}

    passkey::KeyResult<std::optional<passkey::DeviceKey>> load() override {
        auto found = read();
        if (!found && found.error().kind == passkey::KeyStoreError::Kind::Unreadable) {
            // The connection libsecret keeps may belong to a service that has since restarted.
            secret_service_disconnect();
            found = read();
        }
        return found;
    }

    // The lock keeps two ceremonies of this process from each keeping a key of their own.
    passkey::KeyResult<passkey::DeviceKey> keep(const passkey::DeviceKey& candidate) override {
        std::lock_guard lock(mutex_);
        TRY(existing, load());
        if (*existing) return **existing;
        {
            GErrorSlot error;
            auto service = connect(error);
            if (!service) return Err{std::string("the Secret Service did not answer: ") + error.message()};
            TRY(collection, default_collection(service.get()));
            // Storing would make one, asking the user; prepare() offers to make it on the main loop,
            // and the user may have declined.
            if (!*collection)
                return Err{passkey::KeyStoreError{passkey::KeyStoreError::Kind::NoKeyring,
                                                  "the Secret Service has no default keyring"}};
        }
        SecretValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(candidate.data()),
                                              static_cast<gssize>(candidate.size()), kContentType));
        GErrorSlot error;
        std::string label = "Passkey device key for " + folder_.string();
        if (!secret_password_store_binary_sync(device_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               value.get(), nullptr, error.out(), kFolderAttribute, folder_.c_str(),
                                               nullptr))
            return Err{std::string("the Secret Service did not keep the key: ") + error.message()};
        TRY(kept, load());
        if (!*kept) return Err{name() + " vanished after it was kept"};
        return **kept;
    }

    std::string name() const override {
        return "the Secret Service item \"Passkey device key for " + folder_.string() + "\"";
    }

    void prepare(bool may_create, GCancellable* cancellable, std::function<void(bool)> done) override {
        start_preparation(may_create, cancellable, std::move(done));
    }

private:
    // The default collection (none when there is none yet), unless it is locked: the service
    // finds nothing in a locked keyring, and storing into one would ask the user, which only
    // prepare() may do.
    passkey::KeyResult<GObjectPtr<SecretCollection>> default_collection(SecretService* service) const {
        GErrorSlot error;
        GObjectPtr<SecretCollection> collection = adopt_gobject(secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (error) return Err{std::string("the Secret Service did not answer: ") + error.message()};
        if (!collection) return collection;
        auto locked = locked_now(collection.get(), error);
        if (!locked) return Err{std::string("the Secret Service did not answer: ") + error.message()};
        if (!*locked) return collection;
        GCharPtr name(secret_collection_get_label(collection.get()));
        return Err{passkey::KeyStoreError{passkey::KeyStoreError::Kind::Locked, locked_text(name ? name.get() : "")}};
    }

    // Never asks the user: a locked keyring is an error here (see prepare).
    passkey::KeyResult<std::optional<passkey::DeviceKey>> read() const {
        GErrorSlot error;
        auto service = connect(error);
        if (!service) return Err{std::string("the Secret Service did not answer: ") + error.message()};
        TRY(collection, default_collection(service.get()));
        (void)collection;
        HashTablePtr attributes(
            secret_attributes_build(device_key_schema(), kFolderAttribute, folder_.c_str(), nullptr));
        ObjectList items;
        auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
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
            passkey::DeviceKey key{};
            if (length != key.size()) return Err{name() + " does not hold a 32-byte key"};
            std::copy(bytes, bytes + length, key.begin());
            return std::optional<passkey::DeviceKey>(key);
        }
        if (locked) return Err{passkey::KeyStoreError{passkey::KeyStoreError::Kind::Locked, locked_text({})}};
        return std::optional<passkey::DeviceKey>();
    }

    fs::path folder_;
    std::mutex mutex_;
};

// Stands for a Secret Service that the bus could not start: the key file, while there is one or
// while none is needed. Its name says where the key would be otherwise.
class UnstartedKeyStore : public passkey::DeviceKeyStore {
public:
    UnstartedKeyStore(std::shared_ptr<passkey::DeviceKeyStore> file, std::shared_ptr<passkey::DeviceKeyStore> service,
                      std::string why)
        : file_(std::move(file)), service_(std::move(service)), why_(std::move(why)) {}

    passkey::KeyResult<std::optional<passkey::DeviceKey>> load() override { return file_->load(); }
    passkey::KeyResult<passkey::DeviceKey> keep(const passkey::DeviceKey& candidate) override {
        return file_->keep(candidate);
    }
    std::string name() const override {
        return service_->name() + " (the Secret Service could not start: " + why_ + ") or " + file_->name();
    }

private:
    std::shared_ptr<passkey::DeviceKeyStore> file_;
    std::shared_ptr<passkey::DeviceKeyStore> service_;
    std::string why_;
};

// Decides between the Secret Service and the file when first used.
class ChosenKeyStore : public passkey::DeviceKeyStore {
public:
    explicit ChosenKeyStore(fs::path folder) : folder_(std::move(folder)) {}

    passkey::KeyResult<std::optional<passkey::DeviceKey>> load() override { return chosen().load(); }

    // Another instance may be keeping the folder's first key right now: the lock makes this one
    // wait, and the kept key is read again under it.
    passkey::KeyResult<passkey::DeviceKey> keep(const passkey::DeviceKey& candidate) override {
        std::error_code ignored;
        fs::create_directories(folder_, ignored);
        auto lock = passkey::FileLock::take(folder_ / passkey::kStoreLockFile);
        if (!lock) return Err{"cannot lock " + (folder_ / passkey::kStoreLockFile).string() + ": " + lock.error()};
        return chosen().keep(candidate);
    }

    passkey::KeyResult<std::optional<passkey::DeviceKey>> other_key() override { return chosen().other_key(); }

    // A service that is absent or cannot start: passkeys whose key it keeps cannot be used.
    std::optional<std::string> unreachable() override {
        chosen();
        if (state_ == SecretServiceState::Running) return std::nullopt;
        std::string service = secret_key_store(folder_)->name();
        if (state_ == SecretServiceState::Absent) return service + " (this session has no Secret Service)";
        return service + " (the Secret Service could not start: " + why_ + ")";
    }

    // Asynchronous all through, so it does not wait for the choice (the availability probe makes
    // it on the pool): before it, a service that is there is readied, one that is not fails fast.
    void prepare(bool may_create, GCancellable* cancellable, std::function<void(bool)> done) override {
        if (chosen_ready_.load() && state_ != SecretServiceState::Running)
            return passkey::DeviceKeyStore::prepare(may_create, cancellable, std::move(done));
        secret_key_store(folder_)->prepare(may_create, cancellable, std::move(done));
    }

    std::string name() const override { return chosen().name(); }

private:
    passkey::DeviceKeyStore& chosen() const {
        std::call_once(chosen_once_, [this] {
            fs::path keys = folder_ / "keys";
            auto file = passkey::file_key_store(keys);
            std::string why;
            state_ = secret_service_state(&why);
            why_ = why;
            switch (state_) {
            case SecretServiceState::Running:
                store_ = passkey::moving_key_store(secret_key_store(folder_), file, keys / passkey::kDeviceKeyFile);
                break;
            case SecretServiceState::Absent: store_ = file; break;
            case SecretServiceState::CannotStart:
                store_ = std::make_shared<UnstartedKeyStore>(file, secret_key_store(folder_), why);
                break;
            }
            chosen_ready_.store(true);
        });
        return *store_;
    }

    fs::path folder_;
    mutable std::once_flag chosen_once_;
    mutable std::shared_ptr<passkey::DeviceKeyStore> store_;
    mutable SecretServiceState state_ = SecretServiceState::Absent;
    mutable std::string why_;
    mutable std::atomic<bool> chosen_ready_{false};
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

std::shared_ptr<passkey::DeviceKeyStore> secret_key_store(fs::path data_folder) {
    return std::make_shared<SecretKeyStore>(fs::absolute(data_folder).lexically_normal());
}

std::shared_ptr<passkey::DeviceKeyStore> device_key_store(fs::path data_folder) {
    return std::make_shared<ChosenKeyStore>(std::move(data_folder));
}

}
