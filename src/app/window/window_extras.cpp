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

void enable_swipe_navigation(const kiln::Window& window) {
    auto* view = window.webview();
    if (!view) {
        log_line("Failed to access WKWebView for history swipe gestures");
        return;
    }
    navigation::follow_swipe_devices(view);
}

}

void install_window_extras(const kiln::App& app, const kiln::Window& window, const WindowExtras& extras) {
    if (window.webview() == nullptr) return;
    if (auto visible = window.is_visible(); visible && *visible) apply_initial_fullscreen(window);
    enable_swipe_navigation(window);
    auth::install_default_challenge_handling(window.webview());
    dialogs::install_script_dialogs(window);
    // A popup keeps the menu bar: its commands act on whichever window has the focus.
    if (extras.popup) popup_close::install_popup_close(app, window);
    if (!extras.entry.incognito && !extras.entry.ignore_certificate_errors) {
        if (auto folder = app.app_data_dir())
            passkey::install_passkey_handler(window, *folder + "/" + passkey::kStoreFile);
    }
    if (extras.tabbable) {
        remember_tab_bar_app(app);
        kiln::post_to_main([window] { install_new_tab_action(window); });
    }
    if (extras.entry.navigation_buttons) nav_buttons::schedule_install(window);
    if (extras.auth)
        auth::queue_auth_setup(window, *extras.auth, extras.basic_auth, extras.entry.ignore_certificate_errors);
}

kiln::DownloadHook native_download_hook(const kiln::App& app) { return download::handle_native_download(app); }

}
