/*
 * Adds the native behaviour a window needs once build_window has built it, each piece chosen by
 * the WindowExtras flags and the window's entry. Some pieces are installed at once, others are
 * queued for a later turn of the main loop.
 */
#include "app/window/window_extras.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/auth/auth_challenges.h"
#include "app/dialogs/script_dialogs.h"
#include "app/download/native_download.h"
#include "app/nav_buttons/nav_buttons.h"
#include "app/navigation/swipe.h"
#include "app/passkey/passkey_channel.h"
#include "app/passkey/store.h"
#include "app/popup_close/popup_close.h"
#include "app/window/tab_bar.h"
#include "app/window/windows.h"
#include "framework/main_thread.h"
#include "util/log.h"

namespace vorn::window {

namespace {

// The web view a step needs, or null after a line that says which step went without it.
WebKitWebView* reach_webview(const kiln::Window& window, const char* purpose) {
    auto* view = window.webview();
    if (!view) log_line(std::string("Failed to access the webview for ") + purpose + ": window not found");
    return view;
}

}

void install_window_extras(const kiln::App& app, const kiln::Window& window, const WindowExtras& extras) {
    // Only an already visible window gets its initial fullscreen here; a hidden one gets it when
    // reveal_window shows it.
    if (auto visible = window.is_visible(); visible && *visible) apply_initial_fullscreen(window);
    if (auto* view = reach_webview(window, "history swipe gestures")) navigation::follow_swipe_devices(view);
    auth::install_default_challenge_handling(window.webview());
    // A popup keeps the menu bar: its commands act on whichever window has the focus.
    if (extras.popup) popup_close::install_popup_close(app, window);
    dialogs::install_script_dialogs(window);
    // No handler is installed when the app data folder cannot be resolved or the web view is
    // missing.
    if (!extras.entry.incognito && !extras.entry.ignore_certificate_errors) {
        auto folder = app.app_data_dir();
        if (folder && reach_webview(window, "passkeys"))
            passkey::install_passkey_handler(window, *folder + "/" + passkey::kStoreFile);
    }
    if (extras.tabbable) {
        remember_tab_bar_app(app);
        // The app handle is stored before the button can exist; the button itself is added on a
        // later main-loop turn.
        kiln::post_to_main([window] { install_new_tab_action(window); });
    }
    if (extras.entry.navigation_buttons) nav_buttons::schedule_install(window);
    if (extras.auth)
        auth::queue_auth_setup(window, *extras.auth, extras.basic_auth, extras.entry.ignore_certificate_errors);
}

kiln::DownloadHook native_download_hook(const kiln::App& app) { return download::handle_native_download(app); }

}
