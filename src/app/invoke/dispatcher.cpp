/*
 * Turns page command names into calls on the feature modules. Each handler reads its arguments
 * with TAKE, then calls one feature function and passes its Status, or a JSON result, to the
 * responder. Asynchronous commands copy the responder, or the whole Invoke, into their completion
 * so that they can still answer after the handler has returned. app_command_table builds the
 * name-to-handler table once on first use, and both invoke_handler and command_names read it.
 */
#include "app/invoke/dispatcher.h"

#include <string_view>

#include "app/badge/dock_badge.h"
#include "app/download/download_command.h"
#include "app/download/reveal_download.h"
#include "app/notification/notification_commands.h"
#include "app/title_bar_color/title_bar_color.h"
#include "app/invoke/window_commands.h"
#include "app/state/quit.h"
#include "app/window/theme_mode.h"
#include "framework/command_args.h"

namespace vorn::invoke {

namespace {

using kiln::Arguments;

// Each command takes its arguments in order; the first that cannot be read ends the call.
#define TAKE(name, expression) TAKE_ARG(name, call, expression)

// On the main loop: the download's requests and reads are asynchronous calls there.
void download_file_command(const kiln::Invoke& call, const Arguments& args) {
    // The completion captures `call` by value, so its responder is still valid when the download
    // finishes later.
    TAKE(params, args.required("params", download::download_file_params()));
    download::start_download_file(call.window, call.app, *params,
                                  [call](Status status) { call.responder.answer(status); });
}

void send_notification_command(const kiln::Invoke& call, const Arguments& args) {
    // The caller's origin is passed along with the app and window.
    TAKE(params, args.required("params", notification::notification_params()));
    notification::send_notification(call.app, call.window, call.caller.origin, *params,
                                    [responder = call.responder](Result<notification::NotificationOutcome> outcome) {
                                        // On success the outcome is resolved as JSON text from
                                        // to_json; otherwise the call is rejected with the error
                                        // message.
                                        if (outcome) responder.resolve(to_json(*outcome));
                                        else responder.reject(outcome.error());
                                    });
}

void close_notification_command(const kiln::Invoke& call, const Arguments& args) {
    TAKE(id, args.required("id", json::read_string));
    call.responder.answer(notification::close_notification(call.app, call.window, *id));
}

// Both this command and the three badge commands below act on the app-wide badge from app_badge,
// whatever window sent the call.
void increment_dock_badge_command(const kiln::Invoke& call, const Arguments&) {
    call.responder.answer(badge::increment_dock_badge(badge::app_badge(call.app)));
}

void set_dock_badge_command(const kiln::Invoke& call, const Arguments& args) {
    TAKE(count, args.optional("count", json::read_i64));
    call.responder.answer(badge::set_dock_badge(badge::app_badge(call.app), *count));
}

void set_dock_badge_label_command(const kiln::Invoke& call, const Arguments& args) {
    TAKE(label, args.optional("label", json::read_string));
    call.responder.answer(badge::set_dock_badge_label(badge::app_badge(call.app), *label));
}

void clear_dock_badge_command(const kiln::Invoke& call, const Arguments&) {
    call.responder.answer(badge::clear_dock_badge(badge::app_badge(call.app)));
}

void update_theme_mode_command(const kiln::Invoke& call, const Arguments& args) {
    // update_theme_mode returns nothing, so once the mode is read the call is always resolved with
    // JSON null.
    TAKE(mode, args.required("mode", json::read_string));
    window::update_theme_mode(call.app, *mode);
    call.responder.resolve("null");
}

void set_zoom_command(const kiln::Invoke& call, const Arguments& args) {
    // No range is checked here; zoom_factor later clamps the percent to a factor between 0.3 and
    // 2.0.
    TAKE(percent, args.required("percent", json::read_f64));
    call.responder.answer(set_zoom(call.window, *percent));
}

void webview_navigate_command(const kiln::Invoke& call, const Arguments& args) {
    TAKE(action, args.required("action", json::read_string));
    call.responder.answer(webview_navigate(call.window, *action));
}

void set_title_bar_color_command(const kiln::Invoke& call, const Arguments& args) {
    TAKE(red, args.required("red", kiln::read_u8));
    TAKE(green, args.required("green", kiln::read_u8));
    TAKE(blue, args.required("blue", kiln::read_u8));
    // Alpha is always 255, so the title bar colour is opaque.
    call.responder.answer(title_bar_color::set_title_bar_color(call.window, kiln::Rgba{*red, *green, *blue, 255}));
}

void quit_app_command(const kiln::Invoke& call, const Arguments&) {
    // The answer is given only after quit_app has returned.
    state::quit_app(call.app);
    call.responder.resolve("null");
}

void reveal_download_command(const kiln::Invoke& call, const Arguments&) {
    // The responder is copied into the callback because reveal_download may answer later, on the
    // main thread.
    download::reveal_download(call.app, [responder = call.responder](Status status) { responder.answer(status); });
}

#undef TAKE

}

const kiln::CommandTable& app_command_table() {
    // A function-local static is initialised once, and C++ makes that initialisation thread-safe;
    // the entry order is the order command_names reports.
    static const kiln::CommandTable table = {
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
    return table;
}

// Returns run_command's result; per the header, a name not in the table is reported as not
// handled.
bool invoke_handler(const kiln::Invoke& call) { return kiln::run_command(app_command_table(), call.command, call); }

std::vector<std::string_view> command_names() {
    // The views point into entries of the static table, so they remain valid for the rest of the
    // program.
    std::vector<std::string_view> names;
    for (const kiln::Command& command : app_command_table()) names.push_back(command.name);
    return names;
}

}
