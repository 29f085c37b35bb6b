/*
 * Runs a private gnome-keyring-daemon for tests and drives gcr's mock prompter, which the daemon
 * asks for passwords. The daemon is a child process on the chosen bus, with HOME and its XDG data
 * and runtime folders inside a temporary folder. It counts as ready once polling shows the secrets
 * name owned on the bus. stop() signals the daemon and waits for that name to go, and each restart
 * is stop() followed by start() with or without the unlock password.
 */
#include "secret_service.h"

#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "util/gobject_ptr.h"

namespace vorn::test {
namespace {

// Opens a fresh connection to that bus address on each call and asks the bus whether `name` has an
// owner, waiting up to 2000 ms. A failed connection or call counts as not owned. The connection is
// closed before returning.
bool name_owned(const std::string& address, const char* name) {
    GErrorSlot error;
    GObjectPtr<GDBusConnection> bus = adopt_gobject(
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, error.out()));
    if (!bus) return false;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out()));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return owned;
}

}

const SecretSchema& device_key_schema() {
    // Without SECRET_SCHEMA_DONT_MATCH_NAME, lookups with this schema also match its name. The
    // attribute list ends with a null-named entry, and the trailing fields are reserved and left
    // empty.
    static const SecretSchema schema = {"org.lystrand.vorn.PasskeyDeviceKey",
                                        SECRET_SCHEMA_NONE,
                                        {{"data-folder", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return schema;
}

KeyringPrompter::KeyringPrompter() {
    // An empty name_ marks a failed start, so the destructor stops only a prompter that did start.
    const char* name = gcr_mock_prompter_start();
    if (name) name_ = name;
    else ADD_FAILURE() << "the keyring prompter did not start";
}

KeyringPrompter::~KeyringPrompter() {
    if (!name_.empty()) gcr_mock_prompter_stop();
}

void KeyringPrompter::answer_next(const std::string& password) {
    // Queues one expected prompt, answered with this password; waiting() stays true until a prompt
    // takes it.
    gcr_mock_prompter_expect_password_ok(password.c_str(), nullptr);
}

void KeyringPrompter::dismiss_next() { gcr_mock_prompter_expect_password_cancel(); }

bool KeyringPrompter::waiting() const { return gcr_mock_prompter_is_expecting(); }

void KeyringPrompter::set_delay(unsigned ms) { gcr_mock_prompter_set_delay_msec(ms); }

bool KeyringPrompter::prompting() const { return gcr_mock_prompter_is_prompting(); }

TestSecretService::TestSecretService(const std::string& bus_address, const KeyringPrompter* prompter)
    : prompter_(prompter ? prompter->name() : "") {
    const char* inherited = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An explicit address comes first, then the inherited session bus. With neither, nothing
    // starts: daemon_ stays null, so stop() in the destructor does nothing.
    address_ = !bus_address.empty() ? bus_address : inherited ? inherited : "";
    if (address_.empty()) {
        ADD_FAILURE() << "no session bus for the Secret Service";
        return;
    }
    ::mkdir((dir_.path() + "/run").c_str(), 0700);
    start(true);
}

// With `unlock`, the password on standard input makes and unlocks the login keyring; without,
// the keyrings on disk stay locked until someone unlocks them.
void TestSecretService::start(bool unlock) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDIN_PIPE);
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    // The daemon keeps its keyrings under $XDG_DATA_HOME/keyrings, which is the folder keyrings()
    // names.
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (dir_.path() + "/data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", (dir_.path() + "/run").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "HOME", dir_.path().c_str(), TRUE);
    if (!prompter_.empty())
        g_subprocess_launcher_setenv(launcher, "GNOME_KEYRING_TEST_PROMPTER", prompter_.c_str(), TRUE);
    GErrorSlot error;
    // The two launches differ only in --unlock, which has the daemon read the login password from
    // standard input.
    daemon_ = unlock ? g_subprocess_launcher_spawn(launcher, error.out(), "gnome-keyring-daemon", "--foreground",
                                                   "--unlock", "--components=secrets", nullptr)
                     : g_subprocess_launcher_spawn(launcher, error.out(), "gnome-keyring-daemon", "--foreground",
                                                   "--components=secrets", nullptr);
    g_object_unref(launcher);
    if (!daemon_) {
        ADD_FAILURE() << "could not start gnome-keyring-daemon: " << error.message();
        return;
    }
    // Standard input is closed in both modes, so a locked start sees end of input at once; the
    // password is written without a trailing newline.
    GOutputStream* input = g_subprocess_get_stdin_pipe(daemon_);
    if (unlock) {
        std::string password = kKeyringPassword;
        g_output_stream_write_all(input, password.data(), password.size(), nullptr, nullptr, nullptr);
    }
    g_output_stream_close(input, nullptr, nullptr);
    // ready_ is set inside the loop condition, so it holds the last poll. Polls run every 50 ms
    // until the name is owned or 15 s pass.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!(ready_ = name_owned(address_, "org.freedesktop.secrets")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ready_) ADD_FAILURE() << "gnome-keyring-daemon did not come up on the bus";
}

void TestSecretService::stop() {
    if (!daemon_) return;
    // Waits for the child to exit before dropping it, then for its bus name to go. Otherwise the
    // next start() could take the old owner for the new daemon and report ready too early.
    g_subprocess_send_signal(daemon_, SIGTERM);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
    daemon_ = nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (name_owned(address_, "org.freedesktop.secrets") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready_ = false;
}

bool TestSecretService::restart_locked() {
    stop();
    start(false);
    return ready_;
}

bool TestSecretService::restart_unlocked() {
    stop();
    start(true);
    return ready_;
}

bool TestSecretService::restart_without_keyring() {
    stop();
    std::error_code ignored;
    // Errors are ignored, so a keyrings folder that is already missing does not stop the restart.
    std::filesystem::remove_all(keyrings(), ignored);
    start(false);
    return ready_;
}

TestSecretService::~TestSecretService() { stop(); }

}
