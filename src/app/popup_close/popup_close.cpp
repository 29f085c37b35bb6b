/*
 * Hides a popup the moment its page asks to close and destroys it a second later. The close
 * signal's data holds the app and the popup's label, owned by the connection, so each signal looks
 * the window up again by label.
 */
#include "app/popup_close/popup_close.h"

#include <webkit2/webkit2.h>

#include "framework/main_thread.h"
#include "util/gobject_data.h"
#include "util/log.h"

namespace vorn::popup_close {

namespace {
struct PopupClose {
    kiln::App app;
    std::string label;
};

void on_close(WebKitWebView*, gpointer data) {
    auto* close = static_cast<PopupClose*>(data);
    auto window = close->app.get_window(close->label);
    // A popup already gone under that label is left alone.
    if (!window) return;
    if (auto hidden = window->hide(); !hidden) log_line("Failed to hide the popup its page closed: " + hidden.error());
    kiln::after_ms(1000, [window = *window] {
        if (auto closed = window.destroy(); !closed)
            log_line("Failed to close the popup its page closed: " + closed.error());
    });
}
}

void install_popup_close(const kiln::App& app, const kiln::Window& popup) {
    auto* view = popup.webview();
    if (!view) {
        log_line("Failed to access the webview for its popup close: window not found");
        return;
    }
    connect_owning(view, "close", G_CALLBACK(on_close), PopupClose{app, popup.label()});
}

}
