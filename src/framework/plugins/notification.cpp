#include "framework/plugins/notification.h"

#include <gio/gio.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "framework/invoke.h"
#include "framework/command_args.h"
#include "framework/notify_call.h"
#include "util/json/numbers.h"
#include "util/gobject_ptr.h"

namespace vorn::kiln {

namespace {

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

// An integer that fits 64 bits, or none.
std::optional<int64_t> integer_of(const json::Value& value) {
    auto read = json::read_i64(value, json::Origin::tree);
    if (!read) return std::nullopt;
    return *read;
}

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
    const json::Value* options = args.find("options");
    return options && options->is_object() ? *options : args.object();
}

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
    NotificationPlugin() {
        auto answer = [](std::string value) {
            return [value](const Invoke& invoke, const Arguments&) { invoke.responder.resolve(value); };
        };
        commands_ = {
            {"is_permission_granted", answer("true")},
            {"request_permission", answer("\"granted\"")},
            {"permission_state", answer("\"granted\"")},
            {"check_permissions", answer("\"granted\"")},
            {"notify", [this](const Invoke& i, const Arguments& a) { show_one(i, a); }},
            {"show", [this](const Invoke& i, const Arguments& a) { show_one(i, a); }},
            {"batch", [this](const Invoke& i, const Arguments& a) { show_batch(i, a); }},
            {"cancel", [this](const Invoke& i, const Arguments& a) { withdraw(i, a); }},
            {"remove_active", [this](const Invoke& i, const Arguments& a) { withdraw(i, a); }},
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
        return run_command(commands_, command, invoke);
    }
    std::vector<std::string> commands() const override {
        std::vector<std::string> names;
        for (const auto& command : commands_) names.emplace_back(command.name);
        return names;
    }

private:
    void show_one(const Invoke& invoke, const Arguments& args) {
        auto note = read_note(options_of(args));
        if (!note) return invoke.responder.reject(args.error("options", note.error()));
        post(invoke, *note, [invoke](Status status) { invoke.responder.answer(status); });
    }

    void show_batch(const Invoke& invoke, const Arguments& args) {
        const json::Value* list = args.find("notifications");
        if (!list || !list->is_array())
            return invoke.responder.reject(args.error("notifications", "expected an array"));
        std::vector<Note> notes;
        for (const auto& options : list->items) {
            auto note = read_note(options);
            if (!note) return invoke.responder.reject(args.error("notifications", note.error()));
            notes.push_back(*note);
        }
        if (notes.empty()) return invoke.responder.resolve("null");
        auto done = join(notes.size(), [invoke](Status status) { invoke.responder.answer(status); });
        for (const auto& note : notes) post(invoke, note, done);
    }

    // Accepts ids as numbers or as objects with an "id".
    void withdraw(const Invoke& invoke, const Arguments& args) {
        const json::Value* list = args.find("notifications");
        if (!list || !list->is_array())
            return invoke.responder.reject(args.error("notifications", "expected an array"));
        for (const auto& item : list->items) {
            const json::Value* id = item.is_object() ? item.find("id") : &item;
            auto number = id ? integer_of(*id) : std::nullopt;
            if (!number) continue;
            if (auto server_id = posted_->take(*number)) close_on_server(*server_id);
        }
        invoke.responder.resolve("null");
    }

    void post(const Invoke& invoke, const Note& note, std::function<void(Status)> done) {
        std::string error;
        auto bus = session_bus(error);
        if (!bus) return done(Err{"could not show the notification: " + error});
        uint32_t replaces = note.id ? posted_->current(*note.id) : 0;
        call_notify(bus.get(), request_for(invoke.app.info().product_name, replaces, note),
                    [posted = posted_, id = note.id, done = std::move(done)](Result<uint32_t> shown) {
                        if (!shown) return done(Err{"could not show the notification: " + shown.error()});
                        if (id) posted->remember(*id, *shown);
                        done(success());
                    });
    }

    CommandTable commands_;
    std::shared_ptr<Posted> posted_ = std::make_shared<Posted>();
};

}

std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

void show_notification(const AppInfo& app, const std::string& title, const std::string& body,
                       GObjectPtr<GdkPixbuf> image, std::function<void(Status)> done) {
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
