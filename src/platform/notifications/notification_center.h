#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "framework/notify_call.h"
#include "util/gobject_ptr.h"
#include "util/result.h"

typedef struct _GdkPixbuf GdkPixbuf;

// The desktop's notification centre: the notification server that owns
// org.freedesktop.Notifications on the session bus. Delivered notifications are known by an
// identifier of our choosing; the server's own ids stay in here.
namespace vorn::platform::notifications {

struct DeliveredNotification {
    std::string app_name;
    std::string desktop_entry;  // the application's identifier, so the server can find its entry
    std::string title;
    std::string body;
    std::string identifier;
    GObjectPtr<GdkPixbuf> icon;  // sent as the picture, when there is one
};

// Main thread only.
class NotificationCenter {
public:
    // Called with the identifier of a notification the user clicked.
    using ActivatedHandler = std::function<void(const std::string& identifier)>;

    // The centre while a notification server owns its name on the session bus; none without a
    // bus or a server. Once found it stays for the process.
    static NotificationCenter* default_center();

    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter();

    void set_activated_handler(ActivatedHandler handler) { activated_ = std::move(handler); }
    // How long a notification may take to be shown (kiln::kNotifyTimeLimit; tests shorten it).
    void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }

    // A notification to come whose picture is still being made: withdrawn meanwhile, it is never
    // sent. Answers the ticket to deliver it with.
    uint64_t announce(const std::string& identifier);
    // Posts an announced notification with a "default" action; `done` hears once the server has
    // shown it, or why it is not shown (also when it was withdrawn first).
    using Delivered = std::function<void(Status)>;
    void deliver(uint64_t ticket, const DeliveredNotification& notification, Delivered done);
    // Withdraws every notification with exactly this identifier: one not sent yet never is, one
    // the server has not answered yet is closed on its answer, one shown is closed.
    void remove_delivered(const std::string& identifier);
    // Identifiers of the notifications the server showed and has not closed, in no set order.
    std::vector<std::string> delivered_identifiers() const;

private:
    explicit NotificationCenter(GObjectPtr<GDBusConnection> bus);
    struct Pending {
        std::string identifier;
        kiln::NotifyTicket call = 0;  // none until it is handed to the bus's queue
        bool withdrawn = false;
    };
    void on_delivered(uint64_t ticket, std::optional<uint32_t> server_id);
    void on_action_invoked(uint32_t server_id);
    void on_closed(uint32_t server_id);
    void close_on_server(uint32_t server_id);
    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                          GVariant* parameters, gpointer self);

    GObjectPtr<GDBusConnection> bus_;
    unsigned subscription_ = 0;
    unsigned name_watch_ = 0;
    ActivatedHandler activated_;
    std::chrono::milliseconds time_limit_ = kiln::kNotifyTimeLimit;
    std::map<uint32_t, std::string> delivered_;        // server id -> identifier
    std::map<uint64_t, Pending> pending_;              // announced, not answered yet
    std::multimap<std::string, uint64_t> pending_of_;  // identifier -> its pending tickets
    uint64_t next_ticket_ = 1;
};

}
