#include "framework/plugins/notification.h"

#include <gio/gio.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "framework/invoke.h"
#include "framework/plugins/command_args.h"
#include "util/gobject_ptr.h"

namespace vorn::kiln {

namespace {

using json = nlohmann::json;

// What a page asked to show.
struct Note {
    std::optional<int64_t> id;
    std::string title;
    std::string body;
    std::string icon;
    bool silent = false;
};

// The page's notification ids and the ids the notification server gave them.
class Posted {
public:
    void remember(int64_t id, uint32_t server_id) {
        std::lock_guard lock(mutex_);
        ids_[id] = server_id;
    }
    std::optional<uint32_t> take(int64_t id) {
        std::lock_guard lock(mutex_);
        auto it = ids_.find(id);
        if (it == ids_.end()) return std::nullopt;
        auto server_id = it->second;
        ids_.erase(it);
        return server_id;
    }
    uint32_t current(int64_t id) const {
        std::lock_guard lock(mutex_);
        auto it = ids_.find(id);
        return it == ids_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<int64_t, uint32_t> ids_;
};

Result<Note> read_note(const json& options) {
    if (!options.is_object()) return Err{std::string("expected an object")};
    auto title = options.find("title");
    if (title == options.end() || !title->is_string()) return Err{std::string("a notification needs a text title")};
    Note note;
    note.title = title->get<std::string>();
    if (auto id = options.find("id"); id != options.end() && id->is_number_integer()) note.id = id->get<int64_t>();
    if (auto body = options.find("body"); body != options.end() && body->is_string()) note.body = body->get<std::string>();
    if (auto icon = options.find("icon"); icon != options.end() && icon->is_string()) note.icon = icon->get<std::string>();
    if (auto silent = options.find("silent"); silent != options.end() && silent->is_boolean()) note.silent = silent->get<bool>();
    return note;
}

// The options object, given as {options: {...}} or as the argument object itself.
const json& options_of(const json& args) {
    auto it = args.find("options");
    return it != args.end() && it->is_object() ? *it : args;
}

GObjectPtr<GDBusConnection> session_bus(std::string& error_text) {
    GErrorSlot error;
    auto bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) error_text = error.message();
    return bus;
}

GVariant* notify_parameters(const std::string& app_name, uint32_t replaces, const Note& note) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (note.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    const char* no_actions[] = {nullptr};
    return g_variant_new("(susss^asa{sv}i)", app_name.c_str(), replaces, note.icon.c_str(), note.title.c_str(),
                         note.body.c_str(), no_actions, &hints, -1);
}

struct PendingNotify {
    std::shared_ptr<Posted> posted;
    std::optional<int64_t> id;
    std::function<void(Status)> done;
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingNotify> pending(static_cast<PendingNotify*>(data));
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (!reply) return pending->done(Err{"could not show the notification: " + std::string(error.message())});
    guint32 server_id = 0;
    g_variant_get(reply.get(), "(u)", &server_id);
    if (pending->id) pending->posted->remember(*pending->id, server_id);
    pending->done(success());
}

void close_on_server(uint32_t server_id) {
    std::string ignored;
    auto bus = session_bus(ignored);
    if (!bus) return;
    g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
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
    auto state = std::make_shared<Join>(Join{count, std::nullopt, std::move(done)});
    return [state](Status status) {
        if (!status && !state->failure) state->failure = status.error();
        if (--state->left > 0) return;
        if (state->failure) state->done(Err{*state->failure});
        else state->done(success());
    };
}

class NotificationPlugin : public Plugin {
public:
    using Command = std::function<void(const Invoke&, const json&)>;

    NotificationPlugin() {
        auto answer = [](std::string value) {
            return [value](const Invoke& invoke, const json&) { invoke.responder.resolve(value); };
        };
        commands_ = {
            {"is_permission_granted", answer("true")},
            {"request_permission", answer("\"granted\"")},
            {"permission_state", answer("\"granted\"")},
            {"check_permissions", answer("\"granted\"")},
            {"notify", [this](const Invoke& i, const json& a) { show_one(i, a); }},
            {"show", [this](const Invoke& i, const json& a) { show_one(i, a); }},
            {"batch", [this](const Invoke& i, const json& a) { show_batch(i, a); }},
            {"cancel", [this](const Invoke& i, const json& a) { withdraw(i, a); }},
            {"remove_active", [this](const Invoke& i, const json& a) { withdraw(i, a); }},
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

    std::string name() const override { return "notification"; }

    bool handle(const std::string& command, const Invoke& invoke) override {
        auto it = commands_.find(command);
        if (it == commands_.end()) return false;
        if (auto args = read_args(invoke)) it->second(invoke, *args);
        return true;
    }
    std::vector<std::string> commands() const override {
        std::vector<std::string> names;
        for (const auto& entry : commands_) names.push_back(entry.first);
        return names;
    }

private:
    void show_one(const Invoke& invoke, const json& args) {
        auto note = read_note(options_of(args));
        if (!note) return invoke.responder.reject(invalid_args(invoke.command, "options", note.error()));
        post(invoke, *note, [invoke](Status status) { invoke.responder.answer(status); });
    }

    void show_batch(const Invoke& invoke, const json& args) {
        auto list = args.find("notifications");
        if (list == args.end() || !list->is_array())
            return invoke.responder.reject(invalid_args(invoke.command, "notifications", "expected an array"));
        std::vector<Note> notes;
        for (const auto& options : *list) {
            auto note = read_note(options);
            if (!note) return invoke.responder.reject(invalid_args(invoke.command, "notifications", note.error()));
            notes.push_back(*note);
        }
        if (notes.empty()) return invoke.responder.resolve("null");
        auto done = join(notes.size(), [invoke](Status status) { invoke.responder.answer(status); });
        for (const auto& note : notes) post(invoke, note, done);
    }

    // Accepts ids as numbers or as objects with an "id".
    void withdraw(const Invoke& invoke, const json& args) {
        auto list = args.find("notifications");
        if (list == args.end() || !list->is_array())
            return invoke.responder.reject(invalid_args(invoke.command, "notifications", "expected an array"));
        for (const auto& item : *list) {
            const json* id = &item;
            if (item.is_object()) {
                auto member = item.find("id");
                if (member == item.end()) continue;
                id = &*member;
            }
            if (!id->is_number_integer()) continue;
            if (auto server_id = posted_->take(id->get<int64_t>())) close_on_server(*server_id);
        }
        invoke.responder.resolve("null");
    }

    void post(const Invoke& invoke, const Note& note, std::function<void(Status)> done) {
        std::string error;
        auto bus = session_bus(error);
        if (!bus) return done(Err{"could not show the notification: " + error});
        uint32_t replaces = note.id ? posted_->current(*note.id) : 0;
        g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify",
                               notify_parameters(invoke.app.info().product_name, replaces, note),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_notified,
                               new PendingNotify{posted_, note.id, std::move(done)});
    }

    std::map<std::string, Command> commands_;
    std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
};

}

std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

Status show_notification(const AppInfo& app, const std::string& title, const std::string& body,
                         const std::string& icon) {
    std::string error;
    auto bus = session_bus(error);
    if (!bus) return Err{"could not show the notification: " + error};
    Note note{std::nullopt, title, body, icon, false};
    g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", notify_parameters(app.product_name, 0, note),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr, nullptr);
    return success();
}

}
