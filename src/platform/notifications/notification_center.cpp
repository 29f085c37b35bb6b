/*
 * Posts desktop notifications through the freedesktop notification server and tracks them by
 * identifiers the caller chooses. A notification is first announced, which gives it a ticket in
 * pending_ and pending_of_. deliver hands it to kiln::call_notify, and on_delivered moves it out
 * of the pending maps into delivered_, keyed by the server's id, once it is shown.
 * remove_delivered withdraws by identifier whatever stage it has reached. Server signals reach
 * on_signal, which forgets clicked or closed notifications and runs the activated handler. When
 * the server's name vanishes, delivered_ is emptied.
 */
#include "platform/notifications/notification_center.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>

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
    // A failed call leaves owned false, so no reply counts as no server.
    return owned;
}

}

NotificationCenter* NotificationCenter::default_center() {
    // Lives as long as the process: the bus keeps calling back into it.
    static NotificationCenter* centre = nullptr;
    // Only a successful lookup is cached; while no server owns the name, every call tries the bus
    // and the name check again.
    if (centre) return centre;
    auto bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus || !name_has_owner(bus.get())) return nullptr;
    // It is never deleted, so the pointer given to the signal and name-watch callbacks stays
    // valid.
    centre = new NotificationCenter(std::move(bus));
    return centre;
}

NotificationCenter::NotificationCenter(GObjectPtr<GDBusConnection> bus) : bus_(std::move(bus)) {
    // Only signals from the server's name, interface and path arrive here, of any member;
    // on_signal picks the two it handles.
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), server_name, server_interface, nullptr, server_path,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &NotificationCenter::on_signal, this, nullptr);
    // A server that goes away takes its notifications and its ids with it; a new one starts over.
    // Calls it had not answered fail: the bus answers them for it.
    name_watch_ = g_bus_watch_name_on_connection(
        bus_.get(), server_name, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<NotificationCenter*>(self)->delivered_.clear(); },
        this, nullptr);
}

NotificationCenter::~NotificationCenter() {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    if (name_watch_) g_bus_unwatch_name(name_watch_);
}

uint64_t NotificationCenter::announce(const std::string& identifier) {
    // Tickets are never reused, so a late answer for a finished ticket finds nothing in pending_;
    // one identifier can hold several tickets, hence the multimap.
    uint64_t ticket = next_ticket_++;
    pending_[ticket] = Pending{identifier, 0, false};
    pending_of_.emplace(identifier, ticket);
    return ticket;
}

void NotificationCenter::deliver(uint64_t ticket, const DeliveredNotification& notification, Delivered done) {
    auto it = pending_.find(ticket);
    // A ticket that was never announced, was already answered, or was withdrawn ends here:
    // on_delivered clears any pending entry, and `done` still runs once, with the failure.
    if (it == pending_.end() || it->second.withdrawn) {
        on_delivered(ticket, std::nullopt);
        if (done) done(Err{std::string("withdrawn before it was sent")});
        return;
    }
    kiln::NotifyRequest request;
    request.app_name = notification.app_name;
    request.desktop_entry = notification.desktop_entry;
    request.title = notification.title;
    request.body = notification.body;
    request.image = notification.icon;
    request.default_action = true;
    // The centre lives as long as the process.
    it->second.call = kiln::call_notify(
        bus_.get(), std::move(request),
        [this, ticket, done = std::move(done)](Result<uint32_t> shown) {
            // A failed call passes no server id, which only clears the pending entries.
            on_delivered(ticket, shown ? std::optional<uint32_t>(*shown) : std::nullopt);
            if (done) done(shown ? success() : Status(Err{shown.error()}));
        },
        time_limit_);
}

// The queue closes what it shows after the caller stopped waiting or withdrew it, and then
// answers with a failure: an id that comes here is on screen and wanted.
void NotificationCenter::on_delivered(uint64_t ticket, std::optional<uint32_t> server_id) {
    auto it = pending_.find(ticket);
    // An unknown ticket is ignored, so a second answer for the same ticket changes nothing.
    if (it == pending_.end()) return;
    std::string identifier = std::move(it->second.identifier);
    pending_.erase(it);
    auto [from, to] = pending_of_.equal_range(identifier);
    // Only this ticket's entry is removed; other tickets under the same identifier stay pending.
    for (auto entry = from; entry != to; ++entry) {
        if (entry->second != ticket) continue;
        pending_of_.erase(entry);
        break;
    }
    // Only a notification the server showed enters delivered_, where remove_delivered and the
    // signals can find it.
    if (server_id) delivered_[*server_id] = std::move(identifier);
}

void NotificationCenter::remove_delivered(const std::string& identifier) {
    // The handles are gathered first, so the withdraw_notify calls are kept out of the loop over
    // pending_of_.
    std::vector<kiln::NotifyTicket> calls;
    auto [from, to] = pending_of_.equal_range(identifier);
    for (auto entry = from; entry != to; ++entry) {
        // Every ticket in pending_of_ has an entry in pending_, because announce adds both and
        // on_delivered removes both, so operator[] finds an existing entry.
        auto& pending = pending_[entry->second];
        pending.withdrawn = true;
        // A ticket not yet delivered has call 0 and is only marked; deliver later sees the mark
        // and refuses it.
        if (pending.call) calls.push_back(pending.call);
    }
    for (auto call : calls) kiln::withdraw_notify(bus_.get(), call);
    // Several shown notifications may share the identifier, so each match is closed on the server
    // and forgotten here; erase returns the next iterator.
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
    // One entry per shown notification, so an identifier shown twice appears twice.
    for (const auto& [server_id, identifier] : delivered_) identifiers.push_back(identifier);
    return identifiers;
}

void NotificationCenter::close_on_server(uint32_t server_id) {
    // No reply is awaited and none is checked; -1 asks for the bus's default timeout.
    g_dbus_connection_call(bus_.get(), server_name, server_path, server_interface, "CloseNotification",
                           g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
}

void NotificationCenter::on_action_invoked(uint32_t server_id) {
    // Servers send every client's signals to everyone: only our own notifications count.
    auto it = delivered_.find(server_id);
    if (it == delivered_.end()) return;
    // The entry is erased before the handler runs, so a later NotificationClosed for this id finds
    // nothing; the notification is closed because the click has been taken.
    std::string identifier = std::move(it->second);
    delivered_.erase(it);
    close_on_server(server_id);
    if (activated_) activated_(identifier);
}

// Erasing an unknown id does nothing, so closes of other clients' notifications pass harmlessly.
void NotificationCenter::on_closed(uint32_t server_id) { delivered_.erase(server_id); }

void NotificationCenter::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                   GVariant* parameters, gpointer self) {
    auto* centre = static_cast<NotificationCenter*>(self);
    std::string_view name(signal);
    // The type checks guard g_variant_get, which needs exactly these signatures; a signal with
    // other parameters is ignored.
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 server_id = 0;
        const char* action = nullptr;
        // The action name is read but not used: any action on one of ours counts as a click.
        g_variant_get(parameters, "(u&s)", &server_id, &action);
        centre->on_action_invoked(server_id);
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 server_id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &server_id, &reason);
        centre->on_closed(server_id);
    }
}

}
