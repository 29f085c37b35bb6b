#pragma once
#include <gio/gio.h>

#include <string>

#include "program.h"

namespace vorn::test {

// A real Secret Service on a session bus: gnome-keyring-daemon with its keyrings in a folder of
// its own, the login keyring made and unlocked with kKeyringPassword, as a desktop session does.
class TestSecretService {
public:
    static constexpr const char* kKeyringPassword = "keyring test password";

    // `bus_address` empty: the bus in DBUS_SESSION_BUS_ADDRESS.
    explicit TestSecretService(const std::string& bus_address = {});
    ~TestSecretService();
    TestSecretService(const TestSecretService&) = delete;
    TestSecretService& operator=(const TestSecretService&) = delete;

    // True once the service answers on the bus.
    bool ok() const { return ready_; }
    // The folder holding its keyring files.
    std::string keyrings() const { return dir_.path() + "/data/keyrings"; }

private:
    TempFolder dir_;
    GSubprocess* daemon_ = nullptr;
    bool ready_ = false;
};

}
