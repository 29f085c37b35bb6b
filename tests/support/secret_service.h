#pragma once
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>

#include "program.h"

namespace vorn::test {

// The schema of the program's device key items, written out here as the service stores them, so
// that a test finds the items the program made by what they are, not by the program's own code.
const SecretSchema& device_key_schema();

// The desktop's keyring prompt, answered by the test: gcr's mock prompter on the session bus of
// DBUS_SESSION_BUS_ADDRESS, served from a thread of its own. One per test program.
class KeyringPrompter {
public:
    KeyringPrompter();
    ~KeyringPrompter();
    KeyringPrompter(const KeyringPrompter&) = delete;
    KeyringPrompter& operator=(const KeyringPrompter&) = delete;

    // The bus name the keyring daemon is to ask ("" when it did not start).
    const std::string& name() const { return name_; }
    // The next prompt is answered with `password`, or dismissed.
    void answer_next(const std::string& password);
    void dismiss_next();
    // Whether an answer given above is still waiting for its prompt.
    bool waiting() const;
    // Answers only after `ms` (0: at once), as a user who takes a while.
    void set_delay(unsigned ms);
    // Whether a prompt is up.
    bool prompting() const;

private:
    std::string name_;
};

// A real Secret Service on a session bus: gnome-keyring-daemon with its keyrings in a folder of
// its own, the login keyring made and unlocked with kKeyringPassword, as a desktop session does.
class TestSecretService {
public:
    static constexpr const char* kKeyringPassword = "keyring test password";

    // `bus_address` empty: the bus in DBUS_SESSION_BUS_ADDRESS. With `prompter`, the daemon asks
    // it when a keyring is to be unlocked.
    explicit TestSecretService(const std::string& bus_address = {}, const KeyringPrompter* prompter = nullptr);
    ~TestSecretService();
    TestSecretService(const TestSecretService&) = delete;
    TestSecretService& operator=(const TestSecretService&) = delete;

    // True once the service answers on the bus.
    bool ok() const { return ready_; }
    // Restarts the daemon without the session's password: its keyrings stay locked until someone
    // unlocks them through its prompt.
    bool restart_locked();
    // Stops the daemon (its keyrings stay on disk), as a session without a Secret Service; and
    // starts it again with the session's password, as the next desktop session does.
    void stop();
    bool restart_unlocked();
    // Restarts the daemon with no keyring at all, as for a user who declined the desktop's offer
    // to make one: no collection answers to the "default" alias.
    bool restart_without_keyring();
    // The folder holding its keyring files.
    std::string keyrings() const { return dir_.path() + "/data/keyrings"; }

private:
    void start(bool unlock);

    TempFolder dir_;
    std::string address_;
    std::string prompter_;
    GSubprocess* daemon_ = nullptr;
    bool ready_ = false;
};

}
