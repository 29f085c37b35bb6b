/*
 * Carries a page's notification request from parsed parameters to the screen. send_notification
 * validates the id and, when native delivery is on, checks for another window's recent repeat and
 * announces a ticket. It then loads the page's icon; the continuation falls back to the program
 * icon and sends through the desktop centre or the notification plugin. close_notification
 * validates the id and posts the withdrawal to the main loop. The id check is also what
 * did_activate relies on before quoting the id into script.
 */
#include "app/notification/notification_commands.h"

#include <glib.h>

#include <algorithm>

#include "app/notification/notification_icon.h"
#include "app/notification/native_delivery.h"
#include "app/notification/notification_activation.h"
#include "framework/main_thread.h"
#include "framework/plugins/notification.h"
#include "util/json/errors.h"

namespace vorn::notification {

const json::RecordRead<NotificationParams>& notification_params() {
    using R = NotificationParams;
    // Built once on first call. The other four fields must be present; silent may be absent and
    // then takes its default.
    static const json::RecordRead<R> reader = json::RecordReader<R>(
        "NotificationParams", {
                                  json::required("id", &R::id, json::read_string),
                                  json::required("title", &R::title, json::read_string),
                                  json::required("body", &R::body, json::read_string),
                                  json::required("icon", &R::icon, json::read_string),
                                  json::with_default("silent", &R::silent, json::read_bool),
                              });
    return reader;
}

std::string to_json(const NotificationOutcome& outcome) {
    // Booleans are written as bare JSON literals; for example, native_click true and suppressed
    // false give {"nativeClick":true,"suppressed":false}.
    auto flag = [](bool value) { return value ? "true" : "false"; };
    return std::string("{\"nativeClick\":") + flag(outcome.native_click) +
           ",\"suppressed\":" + flag(outcome.suppressed) + "}";
}

std::string dedupe_key(const std::string& title, const std::string& body) { return title + '\x1F' + body; }

bool Dedupe::is_repeat(const std::string& key, const std::string& label, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Expired entries go first, so an entry exactly one second old no longer counts as a repeat.
    std::erase_if(entries_, [now](const DedupeEntry& entry) { return now - entry.at >= std::chrono::seconds(1); });
    bool repeat = std::any_of(entries_.begin(), entries_.end(),
                              [&](const DedupeEntry& entry) { return entry.key == key && entry.label != label; });
    if (repeat) return true;
    // When the list already holds 64 entries, the oldest is dropped before adding, so it never
    // grows past 64.
    if (entries_.size() >= max_dedupe_entries) entries_.pop_front();
    entries_.push_back({key, label, now});
    return false;
}

Dedupe& dedupe() {
    static Dedupe list;
    return list;
}

Status validate_id(const std::string& id) {
    // Length is counted in bytes, so an empty id or a 65-byte id is refused before the characters
    // are checked.
    if (id.empty() || id.size() > max_notification_id)
        return Err{"Notification id must be 1-" + std::to_string(max_notification_id) + " characters"};
    // g_ascii_isalnum does not depend on the locale, so every byte of a multibyte character is
    // refused.
    for (char c : id)
        if (!g_ascii_isalnum(c) && c != '-' && c != '_')
            return Err{std::string("Notification id must be alphanumeric, '-' or '_'")};
    return success();
}

void send_notification(const kiln::App& app, const kiln::Window& window, const std::string& page_origin,
                       const NotificationParams& params, OutcomeDone done) {
    if (auto valid = validate_id(params.id); !valid) return done(Err{valid.error()});
    bool native = native_notifications_enabled();
    // Duplicates are checked only for native delivery. A suppressed message answers suppressed
    // true without reaching the server.
    if (native && dedupe().is_repeat(dedupe_key(params.title, params.body), window.label(), Clock::now()))
        return done(NotificationOutcome{false, true});
    std::string identifier = native_identifier(window.label(), params.id);
    // Announced before its picture loads, so that a close meanwhile keeps it from being sent.
    std::optional<uint64_t> ticket = native ? announce(identifier) : std::nullopt;
    // The continuation captures everything by value, because the icon may finish loading after
    // this call has returned.
    auto post = [app, label = window.label(), params, native, identifier, ticket,
                 done = std::move(done)](GObjectPtr<GdkPixbuf> picture) {
        // A page icon that fails to load falls back to the program's picture for the window.
        if (!picture) picture = program_icon(app, label);
        auto shown = [native, done](Status status) {
            if (!status) return done(Err{"Failed to show notification: " + status.error()});
            done(NotificationOutcome{native, false});
        };
        // On the plugin path, shown reports native_click false because native is false here.
        if (!native) return kiln::show_notification(app.info(), params.title, params.body, std::move(picture), shown);
        // Native delivery without a ticket means announce found no centre when the request
        // arrived.
        if (!ticket) return shown(Err{std::string("no notification server")});
        deliver(app, *ticket, params.title, params.body, identifier, std::move(picture), shown);
    };
    load_notification_icon(app, window, page_origin, params.icon, std::move(post));
}

Status close_notification(const kiln::App&, const kiln::Window& window, const std::string& id) {
    if (auto valid = validate_id(id); !valid) return valid;
    // The withdrawal is posted because withdraw acts only on the main thread. The answer is
    // success once the id is valid, whatever the centre then finds.
    kiln::post_to_main([identifier = native_identifier(window.label(), id)] { withdraw(identifier); });
    return success();
}

}
