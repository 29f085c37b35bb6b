#include "platform/notifications/notification_center.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>

namespace vorn::platform {

namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";

bool name_has_owner(GDBusConnection* bus) {
    GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", server_name), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

// The "image-data" hint: (width, height, rowstride, has alpha, bits per sample, channels, pixels).
GVariant* image_data(GdkPixbuf* icon) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(icon),
                                                gdk_pixbuf_get_byte_length(icon), 1);
    return g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon),
                         gdk_pixbuf_get_rowstride(icon), gdk_pixbuf_get_has_alpha(icon),
                         gdk_pixbuf_get_bits_per_sample(icon), gdk_pixbuf_get_n_channels(icon), bytes);
}

GVariant* notify_parameters(const DeliveredNotification& n) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!n.desktop_entry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.desktop_entry.c_str()));
    if (n.icon) g_variant_builder_add(&hints, "{sv}", "image-data", image_data(n.icon));
    // The "default" action is the click on the notification itself; its label is never shown.
    const char* actions[] = {"default", "Open", nullptr};
    return g_variant_new("(susss^asa{sv}i)", n.app_name.c_str(), 0u, "", n.title.c_str(), n.body.c_str(), actions,
                         &hints, -1);
}

struct DeliveryTicket {
    NotificationCenter* centre;
    uint64_t ticket;
};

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
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), server_name, server_interface, nullptr,
                                                       server_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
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

void NotificationCenter::deliver(const DeliveredNotification& notification) {
    uint64_t ticket = next_ticket_++;
    pending_[ticket] = Pending{notification.identifier, false};
    g_dbus_connection_call(
        bus_.get(), server_name, server_path, server_interface, "Notify", notify_parameters(notification),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<DeliveryTicket> ticket(static_cast<DeliveryTicket*>(data));
            GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            ticket->centre->on_delivered(ticket->ticket, reply.get());
        },
        new DeliveryTicket{this, ticket});
}

void NotificationCenter::on_delivered(uint64_t ticket, GVariant* reply) {
    auto it = pending_.find(ticket);
    if (it == pending_.end()) return;
    Pending pending = std::move(it->second);
    pending_.erase(it);
    if (!reply) return;
    guint32 server_id = 0;
    g_variant_get(reply, "(u)", &server_id);
    // Withdrawn while the server was still answering: it must not stay on screen.
    if (pending.withdrawn) return close_on_server(server_id);
    delivered_[server_id] = std::move(pending.identifier);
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
