#include "platform/notifications/notification_center.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>

#include "framework/notify_call.h"

namespace vorn::platform::notifications {

namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";

bool name_has_owner(GDBusConnection* bus) {
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", server_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

}

NotificationCenter* NotificationCenter::default_center() {
    // Lives as long as the process: the bus keeps calling back into it.
    static NotificationCenter* centre = nullptr;
    if (centre) return centre;
    auto bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus || !name_has_owner(bus.get())) return nullptr;
    centre = new NotificationCenter(std::move(bus));
    return centre;
}

NotificationCenter::NotificationCenter(GObjectPtr<GDBusConnection> bus) : bus_(std::move(bus)) {
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), server_name, server_interface, nullptr, server_path,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &NotificationCenter::on_signal, this, nullptr);
    // A server that goes away takes its notifications and its ids with it; a new one starts over.
    name_watch_ = g_bus_watch_name_on_connection(
        bus_.get(), server_name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<NotificationCenter*>(self)->forget_all(); },
        this, nullptr);
}

NotificationCenter::~NotificationCenter() {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    if (name_watch_) g_bus_unwatch_name(name_watch_);
}

void NotificationCenter::deliver(const DeliveredNotification& notification, Delivered done) {
    uint64_t ticket = next_ticket_++;
    pending_[ticket] = Pending{notification.identifier, false};
    kiln::NotifyRequest request;
    request.app_name = notification.app_name;
    request.desktop_entry = notification.desktop_entry;
    request.title = notification.title;
    request.body = notification.body;
    request.image = notification.icon;
    request.default_action = true;
    // The centre lives as long as the process.
    kiln::call_notify(bus_.get(), std::move(request), [this, ticket, done = std::move(done)](Result<uint32_t> shown) {
        on_delivered(ticket, shown ? std::optional<uint32_t>(*shown) : std::nullopt);
        if (done) done(shown ? success() : Status(Err{shown.error()}));
    });
}

void NotificationCenter::on_delivered(uint64_t ticket, std::optional<uint32_t> server_id) {
    auto it = pending_.find(ticket);
    if (it == pending_.end()) return;
    Pending pending = std::move(it->second);
    pending_.erase(it);
    if (!server_id) return;
    // Withdrawn while the server was still answering: it must not stay on screen.
    if (pending.withdrawn) return close_on_server(*server_id);
    delivered_[*server_id] = std::move(pending.identifier);
}

void NotificationCenter::remove_delivered(const std::string& identifier) {
    for (auto& [ticket, pending] : pending_)
        if (pending.identifier == identifier) pending.withdrawn = true;
    for (auto it = delivered_.begin(); it != delivered_.end();) {
        if (it->second != identifier) {
            ++it;
            continue;
        }
        close_on_server(it->first);
        it = delivered_.erase(it);
    }
}

std::vector<std::string> NotificationCenter::delivered_identifiers() const {
    std::vector<std::string> identifiers;
    for (const auto& [server_id, identifier] : delivered_) identifiers.push_back(identifier);
    return identifiers;
}

void NotificationCenter::close_on_server(uint32_t server_id) {
    g_dbus_connection_call(bus_.get(), server_name, server_path, server_interface, "CloseNotification",
                           g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
}

void NotificationCenter::on_action_invoked(uint32_t server_id) {
    // Servers send every client's signals to everyone: only our own notifications count.
    auto it = delivered_.find(server_id);
    if (it == delivered_.end()) return;
    std::string identifier = std::move(it->second);
    delivered_.erase(it);
    close_on_server(server_id);
    if (activated_) activated_(identifier);
}

void NotificationCenter::on_closed(uint32_t server_id) { delivered_.erase(server_id); }

void NotificationCenter::forget_all() {
    delivered_.clear();
    // Answers still to come belong to the server that went away.
    for (auto& [ticket, pending] : pending_) pending.withdrawn = true;
}

void NotificationCenter::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                   GVariant* parameters, gpointer self) {
    auto* centre = static_cast<NotificationCenter*>(self);
    std::string_view name(signal);
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 server_id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &server_id, &action);
        centre->on_action_invoked(server_id);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 server_id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &server_id, &reason);
        centre->on_closed(server_id);
    }
}

}
