#include "secret_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "util/gobject_ptr.h"

namespace vorn::test {
namespace {

bool name_owned(const std::string& address, const char* name) {
    GErrorSlot error;
    GObjectPtr<GDBusConnection> bus = adopt_gobject(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!bus) return false;
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                  error.out()));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return owned;
}

}

TestSecretService::TestSecretService(const std::string& bus_address) {
    const char* inherited = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string address = !bus_address.empty() ? bus_address : inherited ? inherited : "";
    if (address.empty()) {
        ADD_FAILURE() << "no session bus for the Secret Service";
        return;
    }
    std::string run = dir_.path() + "/run";
    ::mkdir(run.c_str(), 0700);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDIN_PIPE);
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (dir_.path() + "/data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", run.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "HOME", dir_.path().c_str(), TRUE);
    GErrorSlot error;
    daemon_ = g_subprocess_launcher_spawn(launcher, error.out(), "gnome-keyring-daemon", "--foreground", "--unlock",
                                          "--components=secrets", nullptr);
    g_object_unref(launcher);
    if (!daemon_) {
        ADD_FAILURE() << "could not start gnome-keyring-daemon: " << error.message();
        return;
    }
    // The password on standard input makes and unlocks the login keyring.
    GOutputStream* input = g_subprocess_get_stdin_pipe(daemon_);
    std::string password = kKeyringPassword;
    g_output_stream_write_all(input, password.data(), password.size(), nullptr, nullptr, nullptr);
    g_output_stream_close(input, nullptr, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!(ready_ = name_owned(address, "org.freedesktop.secrets")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ready_) ADD_FAILURE() << "gnome-keyring-daemon did not come up on the bus";
}

TestSecretService::~TestSecretService() {
    if (!daemon_) return;
    g_subprocess_send_signal(daemon_, SIGTERM);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
}

}
