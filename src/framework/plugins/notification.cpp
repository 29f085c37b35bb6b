/*
 * Implements the fallback "notification" plugin: page commands are read from JSON arguments into
 * notes and posted to org.freedesktop.Notifications on the session bus through call_notify. A
 * Posted table, shared by every command of one plugin, follows each page-chosen id from the moment
 * its request is queued until the server's id comes back. A repeated id therefore replaces the
 * shown notification, and cancel can withdraw a queued request or close a shown one. Batches are
 * joined so that the page gets one answer. show_notification uses the same server for the
 * application itself and does no id tracking.
 */
#include "framework/plugins/notification.h"

#include <gio/gio.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "framework/invoke.h"
#include "framework/command_args.h"
#include "framework/notify_call.h"
#include "framework/table_plugin.h"
#include "util/json/numbers.h"
#include "util/gobject_ptr.h"

namespace vorn::kiln {

namespace {

// What a page asked to show.
struct Note {
    // Set only when the page's "id" reads as a 64-bit integer; any other value leaves the note
    // untracked.
    std::optional<int64_t> id;
    std::string title;
    std::string body;
    std::string icon;
    bool silent = false;
};

// The page's notification ids and where each stands: on its way to the server (the queue's
// ticket) or shown (the server's id).
class Posted {
public:
    // A nonzero ticket means a request is still queued; a nonzero server_id is the notification
    // the server last showed for this id. Either one, or both, can be set.
    struct Entry {
        NotifyTicket ticket = 0;
        uint32_t server_id = 0;
    };
    // Keeps any earlier server_id, so the server's answer can still pass it as the notification to
    // replace, and a failed answer leaves the older one reachable for withdrawal.
    void sending(int64_t id, NotifyTicket ticket) {
        std::lock_guard lock(mutex_);
        ids_[id].ticket = ticket;
    }
    // The server's answer for `ticket`, kept unless the page has withdrawn or posted `id` since.
    void answered(int64_t id, NotifyTicket ticket, std::optional<uint32_t> server_id) {
        std::lock_guard lock(mutex_);
        auto it = ids_.find(id);
        // Only the latest request counts: if id 5 was sent as ticket 7 and then reposted as ticket
        // 9, the answer for 7 is dropped. A failed answer with no earlier server id removes the
        // entry.
        if (it == ids_.end() || it->second.ticket != ticket) return;
        it->second.ticket = 0;
        if (server_id) it->second.server_id = *server_id;
        if (!it->second.server_id) ids_.erase(it);
    }
    // Removes the id whatever its state, so an answer that arrives later finds no entry and is
    // ignored.
    std::optional<Entry> take(int64_t id) {
        std::lock_guard lock(mutex_);
        auto it = ids_.find(id);
        if (it == ids_.end()) return std::nullopt;
        auto entry = it->second;
        ids_.erase(it);
        return entry;
    }
    // Zero when the id is unknown or not yet shown, which post sends as "replace nothing".
    uint32_t current(int64_t id) const {
        std::lock_guard lock(mutex_);
        auto it = ids_.find(id);
        return it == ids_.end() ? 0 : it->second.server_id;
    }

private:
    mutable std::mutex mutex_;
    std::map<int64_t, Entry> ids_;
};

// An integer that fits 64 bits, or none.
std::optional<int64_t> integer_of(const json::Value& value) {
    // Fractions, text or out-of-range numbers yield nothing instead of an error.
    auto read = json::read_i64(value, json::Origin::tree);
    if (!read) return std::nullopt;
    return *read;
}

// Only a text title is required; a body, icon or silent flag of the wrong type is ignored, not
// rejected.
Result<Note> read_note(const json::Value& options) {
    if (!options.is_object()) return Err{std::string("expected an object")};
    const json::Value* title = options.find("title");
    if (!title || !title->is_string()) return Err{std::string("a notification needs a text title")};
    Note note;
    note.title = title->text;
    if (const json::Value* id = options.find("id")) note.id = integer_of(*id);
    if (const json::Value* body = options.find("body"); body && body->is_string()) note.body = body->text;
    if (const json::Value* icon = options.find("icon"); icon && icon->is_string()) note.icon = icon->text;
    if (const json::Value* silent = options.find("silent"); silent && silent->is_bool())
        note.silent = silent->as_bool();
    return note;
}

// The options object, given as {options: {...}} or as the argument object itself.
const json::Value& options_of(const Arguments& args) {
    // An "options" member that is not an object falls back to the whole argument object.
    const json::Value* options = args.find("options");
    return options && options->is_object() ? *options : args.object();
}

// Returns null and fills error_text when the session bus cannot be reached.
GObjectPtr<GDBusConnection> session_bus(std::string& error_text) {
    GErrorSlot error;
    auto bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) error_text = error.message();
    return bus;
}

NotifyRequest request_for(const std::string& app_name, uint32_t replaces, const Note& note) {
    NotifyRequest request;
    request.app_name = app_name;
    request.app_icon = note.icon;
    request.title = note.title;
    request.body = note.body;
    request.silent = note.silent;
    request.replaces = replaces;
    return request;
}

// Fire and forget: no reply is awaited and a failure goes unreported.
void close_on_server(GDBusConnection* bus, uint32_t server_id) {
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "CloseNotification", g_variant_new("(u)", server_id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Calls `done` once after every one of `count` parts has reported, with the first failure.
std::function<void(Status)> join(size_t count, std::function<void(Status)> done) {
    struct Join {
        size_t left;
        std::optional<std::string> failure;
        std::function<void(Status)> done;
    };
    // Shared by every copy of the returned callback; with count 3 and answers ok, fail "a", fail
    // "b", done runs once on the third answer, carrying "a".
    auto state = std::make_shared<Join>(Join{count, std::nullopt, std::move(done)});
    return [state](Status status) {
        if (!status && !state->failure) state->failure = status.error();
        // A count of zero would wrap on the first call; show_batch never joins an empty list.
        if (--state->left > 0) return;
        if (state->failure) state->done(Err{*state->failure});
        else state->done(success());
    };
}

// The result always reaches `done`, either at once when the bus is missing or from call_notify's
// answer.
void post(const std::shared_ptr<Posted>& posted, const Invoke& invoke, const Note& note,
          std::function<void(Status)> done) {
    std::string error;
    auto bus = session_bus(error);
    if (!bus) return done(Err{"could not show the notification: " + error});
    // A page id that is already showing passes its server id, so the server updates that
    // notification in place instead of adding a second one.
    uint32_t replaces = note.id ? posted->current(*note.id) : 0;
    // Held in a shared pointer because the answer callback is built before call_notify returns the
    // ticket and reads it only when the answer comes.
    auto ticket = std::make_shared<NotifyTicket>(0);
    *ticket = call_notify(bus.get(), request_for(invoke.app.info().product_name, replaces, note),
                          [posted, id = note.id, ticket, done = std::move(done)](Result<uint32_t> shown) {
                              // Reported before `done`, so the table is up to date by the time the
                              // page hears the outcome.
                              if (id) posted->answered(*id, *ticket, shown ? std::optional(*shown) : std::nullopt);
                              if (!shown) return done(Err{"could not show the notification: " + shown.error()});
                              done(success());
                          });
    // Only ids with a nonzero ticket are marked as queued.
    if (note.id && *ticket) posted->sending(*note.id, *ticket);
}

void show_one(const std::shared_ptr<Posted>& posted, const Invoke& invoke, const Arguments& args) {
    auto note = read_note(options_of(args));
    if (!note) return invoke.responder.reject(args.error("options", note.error()));
    post(posted, invoke, *note, [invoke](Status status) { invoke.responder.answer(status); });
}

void show_batch(const std::shared_ptr<Posted>& posted, const Invoke& invoke, const Arguments& args) {
    const json::Value* list = args.find("notifications");
    if (!list || !list->is_array()) return invoke.responder.reject(args.error("notifications", "expected an array"));
    // Every entry is read before anything is posted, so one malformed entry rejects the whole
    // batch and nothing is shown.
    std::vector<Note> notes;
    for (const auto& options : list->items) {
        auto note = read_note(options);
        if (!note) return invoke.responder.reject(args.error("notifications", note.error()));
        notes.push_back(*note);
    }
    // An empty list answers at once without touching the bus.
    if (notes.empty()) return invoke.responder.resolve("null");
    auto done = join(notes.size(), [invoke](Status status) { invoke.responder.answer(status); });
    for (const auto& note : notes) post(posted, invoke, note, done);
}

// Accepts ids as numbers or as objects with an "id". One still on its way is never shown.
void withdraw(Posted& posted, const Invoke& invoke, const Arguments& args) {
    const json::Value* list = args.find("notifications");
    if (!list || !list->is_array()) return invoke.responder.reject(args.error("notifications", "expected an array"));
    std::string ignored;
    auto bus = session_bus(ignored);
    for (const auto& item : list->items) {
        // An object without "id" gives null here and is skipped, as are non-integer ids.
        const json::Value* id = item.is_object() ? item.find("id") : &item;
        auto number = id ? integer_of(*id) : std::nullopt;
        // Without a bus nothing is taken, so the ids stay recorded; the page is answered null
        // either way.
        if (!number || !bus) continue;
        auto entry = posted.take(*number);
        if (!entry) continue;
        // A queued request is withdrawn and a shown one is closed; an entry can hold both.
        if (entry->ticket) withdraw_notify(bus.get(), entry->ticket);
        if (entry->server_id) close_on_server(bus.get(), entry->server_id);
    }
    invoke.responder.resolve("null");
}

CommandTable notification_commands() {
    // One table per plugin, shared by show, batch and remove, so cancel sees what notify posted.
    auto posted = std::make_shared<Posted>();
    // Builds a command that resolves with the fixed JSON text `value`, whatever the arguments.
    auto answer = [](std::string value) {
        return [value](const Invoke& invoke, const Arguments&) { invoke.responder.resolve(value); };
    };
    auto show = [posted](const Invoke& i, const Arguments& a) { show_one(posted, i, a); };
    auto remove = [posted](const Invoke& i, const Arguments& a) { withdraw(*posted, i, a); };
    return {
        {"is_permission_granted", answer("true")},
        {"request_permission", answer("\"granted\"")},
        {"permission_state", answer("\"granted\"")},
        {"check_permissions", answer("\"granted\"")},
        {"notify", show},
        {"show", show},
        {"batch", [posted](const Invoke& i, const Arguments& a) { show_batch(posted, i, a); }},
        {"cancel", remove},
        {"remove_active", remove},
        {"get_active", answer("[]")},
        {"get_pending", answer("[]")},
        {"list_channels", answer("[]")},
        {"create_channel", answer("null")},
        {"delete_channel", answer("null")},
        {"register_action_types", answer("null")},
        {"register_listener", answer("null")},
        {"remove_listener", answer("null")},
    };
}

}

std::unique_ptr<Plugin> make_notification_plugin() {
    return std::make_unique<TablePlugin>("notification", notification_commands());
}

void show_notification(const AppInfo& app, const std::string& title, const std::string& body,
                       GObjectPtr<GdkPixbuf> image, std::function<void(Status)> done) {
    // Nothing is recorded in a Posted table, so this notification cannot be replaced or withdrawn
    // by id, and the error text is the bus's own, with no prefix added.
    std::string error;
    auto bus = session_bus(error);
    if (!bus) return done(Err{"could not show the notification: " + error});
    NotifyRequest request;
    request.app_name = app.product_name;
    request.title = title;
    request.body = body;
    request.image = std::move(image);
    call_notify(bus.get(), std::move(request), [done = std::move(done)](Result<uint32_t> shown) {
        if (!shown) return done(Err{shown.error()});
        done(success());
    });
}

}
