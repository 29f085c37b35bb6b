#pragma once
// Small helpers shared by the page-command engine tests.
#include <gio/gio.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include "app_harness.h"
#include "util/gobject_ptr.h"
#include "web_fixture.h"

namespace vorn::test {

// What a page's promise settled with.
struct Answer {
    bool ok = false;
    std::string payload;  // the result's JSON text, or the rejection text
};
inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    return out << (answer.ok ? "resolved " : "rejected ") << answer.payload;
}
inline bool operator==(const Answer& a, const Answer& b) { return a.ok == b.ok && a.payload == b.payload; }
inline Answer resolved(std::string json) { return {true, std::move(json)}; }
inline Answer rejected(std::string text) { return {false, std::move(text)}; }

// Calls a command from the page through the real bridge; `args_js` is a JavaScript expression.
inline Answer call_command(WebKitWebView* view, const std::string& command, const std::string& args_js = "{}") {
    auto settled = call_async_in(view, "try { const r = await __KILN_INTERNALS__.invoke(" + js_quote(command) + ", " +
                                           args_js +
                                           "); return ['ok', JSON.stringify(r === undefined ? null : r)]; }"
                                           " catch (e) { return ['error', String(e)]; }");
    if (!settled) return rejected("<no answer: " + settled.error() + ">");
    auto pair = nlohmann::json::parse(*settled);
    return {pair[0] == "ok", pair[1].get<std::string>()};
}

// The expression's value as JSON text, or "" when it could not be evaluated (between pages).
inline std::string js_value(WebKitWebView* view, const std::string& expression) {
    auto value = eval_in(view, expression);
    return value ? *value : std::string();
}

// A second connection to the test's private session bus, as another program would have.
class BusPeer {
public:
    BusPeer() {
        const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address) return;
        connection_ = adopt_gobject(
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr));
    }
    GDBusConnection* get() const { return connection_.get(); }
    explicit operator bool() const { return static_cast<bool>(connection_); }

private:
    GObjectPtr<GDBusConnection> connection_;
};

// Records the launcher-entry signals (the dock badge) seen on the session bus.
struct LauncherEntryListener {
    struct Update {
        std::string app_uri;
        std::int64_t count = -1;
        bool visible = false;
    };
    std::vector<Update> updates;
    BusPeer peer;
    guint subscription = 0;

    LauncherEntryListener() {
        if (!peer) return;
        subscription = g_dbus_connection_signal_subscribe(peer.get(), nullptr, "com.canonical.Unity.LauncherEntry",
                                                          "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          &LauncherEntryListener::on_signal, this, nullptr);
    }
    ~LauncherEntryListener() {
        if (subscription) g_dbus_connection_signal_unsubscribe(peer.get(), subscription);
    }
    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                          gpointer data) {
        auto* self = static_cast<LauncherEntryListener*>(data);
        const char* uri = nullptr;
        GVariantIter* properties = nullptr;
        g_variant_get(parameters, "(&sa{sv})", &uri, &properties);
        Update update{uri};
        const char* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_loop(properties, "{&sv}", &key, &value)) {
            if (std::string(key) == "count") update.count = g_variant_get_int64(value);
            if (std::string(key) == "count-visible") update.visible = g_variant_get_boolean(value);
        }
        g_variant_iter_free(properties);
        self->updates.push_back(update);
    }
    // Waits for `n` more updates than `seen`; the last one.
    std::optional<Update> next(std::size_t& seen) {
        std::size_t want = seen + 1;
        if (!run_until([&] { return updates.size() >= want; }, 5s)) return std::nullopt;
        seen = updates.size();
        return updates.back();
    }
};

// Points the user's data folder at a fresh temporary folder for the whole test program; GLib
// reads it once, so this must run before anything asks for it.
inline const std::string& private_data_home() {
    static const std::string home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-cmd-XXXXXX").string();
        std::string made = g_mkdtemp(pattern.data());
        g_setenv("XDG_DATA_HOME", made.c_str(), TRUE);
        return made;
    }();
    return home;
}

}
