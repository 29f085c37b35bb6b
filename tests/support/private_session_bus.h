#pragma once
#include <gio/gio.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_folder.h"
#include "util/gobject_ptr.h"

namespace vorn::test {

// Writes into `folder` a dbus-daemon configuration for a session bus that activates only the
// services in `service_dirs`, never one the machine has installed; answers the file's path.
std::string write_session_bus_config(const std::string& folder, const std::vector<std::string>& service_dirs = {});

// A dbus-daemon of the test's own, so that fakes of desktop services cannot meet those of
// tests running beside it, nor services of the machine. It points DBUS_SESSION_BUS_ADDRESS at
// itself: create it before anything in the process connects to the session bus (a global test
// environment does).
class PrivateSessionBus {
public:
    // `service_dirs`: the only folders whose services the bus may start.
    explicit PrivateSessionBus(const std::vector<std::string>& service_dirs = {});
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    TempFolder config_dir_{"vorn-bus"};
    GPid pid_ = 0;
    std::string address_;
};

// Installs one PrivateSessionBus for the whole test program.
void use_private_session_bus();

// A D-Bus object that owns a well-known name on the session bus, served from a connection and
// thread of its own, so that code under test may call it while its own thread waits.
class FakeBusObject {
public:
    struct Call {
        std::string method;
        GVariantPtr parameters;
        std::string sender;  // the caller's unique name
    };
    // The reply tuple for a call (a floating GVariant is fine), or null to answer with an error.
    using Answer = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

    FakeBusObject(std::string bus_name, std::string object_path, std::string interface_xml, Answer answer);
    ~FakeBusObject();
    FakeBusObject(const FakeBusObject&) = delete;
    FakeBusObject& operator=(const FakeBusObject&) = delete;

    // True once the name is owned and the object answers.
    bool ready() const { return ready_; }
    std::vector<Call> calls() const;
    size_t call_count() const;
    // Emits a signal of the object's interface from the owner of its name.
    bool emit(const std::string& signal, GVariant* parameters);
    // Answers reads of the interface's property `name` with `value` (a floating GVariant is fine).
    void set_property(const std::string& name, GVariant* value);
    // Emits a signal from the owner of the name on any path and interface (a portal's Request).
    bool emit_at(const std::string& object_path, const std::string& interface, const std::string& signal,
                 GVariant* parameters);
    // From now on calls of `method` are answered `delay` after each came, so that several wait at
    // once, as a busy server's do (zero: at once again).
    void delay_answers(const std::string& method, std::chrono::milliseconds delay);
    // From now on calls of `method` wait until release_answers(), which answers them in order and
    // lets later ones be answered at once.
    void hold_answers(const std::string& method);
    void release_answers();
    // The most calls that waited for their answers at one moment.
    size_t most_waiting() const;

private:
    void serve(std::promise<bool>& started);
    static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                     GError** error, gpointer self);

    struct Held {
        GDBusMethodInvocation* invocation;
        GVariantPtr reply;  // null: answered with an error
    };
    static void answer(Held& held);
    void answer_later(GDBusMethodInvocation* invocation, GVariant* reply, std::chrono::milliseconds delay);

    std::string bus_name_, object_path_, interface_xml_;
    Answer answer_;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> delays_;
    std::string held_method_;
    std::vector<Held> held_;
    size_t waiting_ = 0, most_waiting_ = 0;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<std::pair<std::string, GVariantPtr>> properties_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;  // while serving
    std::string interface_name_;
    bool ready_ = false;
    std::thread thread_;
};

// A notification server (org.freedesktop.Notifications) that hands out ids from `first_id` on
// and answers every other call with nothing; with `capabilities`, it also answers
// GetCapabilities with them.
std::unique_ptr<FakeBusObject> fake_notification_server(uint32_t first_id, std::vector<std::string> capabilities = {});

// A real notification server on the session bus of DBUS_SESSION_BUS_ADDRESS: dunst, drawing on
// the display of DISPLAY, from a configuration of the test's own.
class TestNotificationServer {
public:
    TestNotificationServer();
    ~TestNotificationServer();
    TestNotificationServer(const TestNotificationServer&) = delete;
    TestNotificationServer& operator=(const TestNotificationServer&) = delete;

    // True once it owns org.freedesktop.Notifications.
    bool ok() const { return ready_; }
    // The notifications it shows or keeps waiting for room on screen; none when it does not answer.
    std::optional<unsigned> showing() const;
    // Every notification it was given since it started: those it shows and those closed since.
    std::optional<unsigned> received() const;

private:
    // Its own counts: displayed, waiting and in its history of closed ones.
    std::optional<std::array<unsigned, 3>> counts() const;
    TempFolder dir_{"vorn-notification-server"};
    GSubprocess* daemon_ = nullptr;
    bool ready_ = false;
};

// A GVariant as GLib prints it, types left out.
std::string variant_text(GVariant* value);

// The dbusmenu ids and labels of the root's children in a GetLayout reply (`layout`, "(u(ia{sv}av))").
using DbusMenuEntries = std::vector<std::pair<int, std::string>>;
DbusMenuEntries dbusmenu_entries(GVariant* layout);
// The id of the entry labelled `label`, or -1.
int dbusmenu_entry_id(const DbusMenuEntries& entries, const std::string& label);

}
