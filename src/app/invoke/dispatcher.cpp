#include "app/invoke/dispatcher.h"

#include <functional>
#include <string_view>

#include "app/invoke/app_commands.h"
#include "app/invoke/arguments.h"
#include "app/badge/dock_badge.h"
#include "app/download/download_command.h"
#include "app/notification/notification_commands.h"
#include "app/invoke/window_commands.h"

namespace vorn::invoke {

namespace {

using Command = void (*)(const kiln::Invoke&);

// Each command takes its arguments in order; the first that cannot be read ends the call.
#define TAKE(name, expression)                                     \
    auto name = (expression);                                      \
    if (!name) return call.responder.reject(name.error())

// Runs `task` on the runtime's pool; a call that cannot be queued is answered with the reason.
void on_worker(const kiln::Invoke& call, std::function<void()> task) {
    if (auto queued = call.app.spawn(std::move(task)); !queued) call.responder.reject(queued.error());
}

// On the main loop: the download's requests and reads are asynchronous calls there.
void download_file_command(const kiln::Invoke& call) {
    TAKE(params, Arguments(call).required("params", download_file_params()));
    start_download_file(call.window, call.app, *params, [call](Status status) { call.responder.answer(status); });
}

void send_notification_command(const kiln::Invoke& call) {
    TAKE(params, Arguments(call).required("params", notification_params()));
    auto outcome = send_notification(call.app, call.window, *params);
    if (outcome) call.responder.resolve(to_json(*outcome));
    else call.responder.reject(outcome.error());
}

void close_notification_command(const kiln::Invoke& call) {
    TAKE(id, Arguments(call).required("id", json::read_string));
    call.responder.answer(close_notification(call.app, call.window, *id));
}

void increment_dock_badge_command(const kiln::Invoke& call) { call.responder.answer(increment_dock_badge(app_badge(call.app))); }

void set_dock_badge_command(const kiln::Invoke& call) {
    TAKE(count, Arguments(call).optional("count", json::read_i64));
    call.responder.answer(set_dock_badge(app_badge(call.app), *count));
}

void set_dock_badge_label_command(const kiln::Invoke& call) {
    TAKE(label, Arguments(call).optional("label", json::read_string));
    call.responder.answer(set_dock_badge_label(app_badge(call.app), *label));
}

void clear_dock_badge_command(const kiln::Invoke& call) { call.responder.answer(clear_dock_badge(app_badge(call.app))); }

void update_theme_mode_command(const kiln::Invoke& call) {
    on_worker(call, [call] {
        TAKE(mode, Arguments(call).required("mode", json::read_string));
        update_theme_mode(call.app, *mode);
        call.responder.resolve("null");
    });
}

void set_zoom_command(const kiln::Invoke& call) {
    TAKE(percent, Arguments(call).required("percent", json::read_f64));
    call.responder.answer(set_zoom(call.window, *percent));
}

void webview_navigate_command(const kiln::Invoke& call) {
    TAKE(action, Arguments(call).required("action", json::read_string));
    call.responder.answer(webview_navigate(call.window, *action));
}

void set_title_bar_color_command(const kiln::Invoke& call) {
    Arguments args(call);
    TAKE(red, args.required("red", read_u8));
    TAKE(green, args.required("green", read_u8));
    TAKE(blue, args.required("blue", read_u8));
    call.responder.answer(set_title_bar_color(call.window, kiln::Rgba{*red, *green, *blue, 255}));
}

void quit_app_command(const kiln::Invoke& call) {
    quit_app(call.app);
    call.responder.resolve("null");
}

void reveal_download_command(const kiln::Invoke& call) {
    reveal_download(call.app, [responder = call.responder](Status status) { responder.answer(status); });
}

#undef TAKE

struct Entry {
    std::string_view name;
    Command run;
};

// In the order the names are compared.
constexpr Entry commands[] = {
    {"download_file", download_file_command},
    {"send_notification", send_notification_command},
    {"close_notification", close_notification_command},
    {"increment_dock_badge", increment_dock_badge_command},
    {"set_dock_badge", set_dock_badge_command},
    {"set_dock_badge_label", set_dock_badge_label_command},
    {"clear_dock_badge", clear_dock_badge_command},
    {"update_theme_mode", update_theme_mode_command},
    {"set_zoom", set_zoom_command},
    {"webview_navigate", webview_navigate_command},
    {"set_title_bar_color", set_title_bar_color_command},
    {"quit_app", quit_app_command},
    {"reveal_download", reveal_download_command},
};

}

bool invoke_handler(const kiln::Invoke& call) {
    for (const Entry& entry : commands) {
        if (entry.name != call.command) continue;
        entry.run(call);
        return true;
    }
    return false;
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const Entry& entry : commands) names.push_back(entry.name);
    return names;
}

}
