#include "framework/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app_core.h"
#include "framework/main_thread.h"
#include "framework/print_dialog.h"
#include "framework/theme_preference.h"
#include "framework/title_bar_paint.h"
#include "framework/window_present.h"
#include "util/url.h"

namespace vorn::kiln {

std::string WebviewUrl::resolve() const {
    if (kind == Kind::External) return text;
    // An absolute address in an app location loads as itself.
    if (parse_url(text, UrlEscapes::decoded)) return text;
    std::string path = text;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return "kiln://localhost/" + path;
}

namespace {

// The one error text for every refused operation, including eval and print.
const char* gone = "window not found";

// Window operations touch GTK, so they run on the main thread only.
template <typename F>
Status on_main(const std::shared_ptr<WindowCore>& core, F&& work) {
    // The destroyed check runs on the main thread just before the work, so a window destroyed
    // after this handle was taken reports the error instead of reaching a destroyed widget.
    return on_main_thread_only<Status>("A window operation", [&]() -> Status {
        if (core->destroyed || !core->window) return Err{std::string(gone)};
        work(*core);
        return success();
    });
}

// Same check as on_main, but the work's own value becomes the result, and so does its Err, as
// url() uses.
template <typename T, typename F>
Result<T> query_main(const std::shared_ptr<WindowCore>& core, F&& work) {
    return on_main_thread_only<Result<T>>("A window query", [&]() -> Result<T> {
        if (core->destroyed || !core->window) return Err{std::string(gone)};
        return work(*core);
    });
}

}

const std::string& Window::label() const { return core_->options.label; }

App Window::app() const { return App(core_->app.lock()); }

std::string Window::start_url() const { return core_->options.url.resolve(); }

Status Window::show() const {
    return on_main(core_, [](WindowCore& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}
Status Window::hide() const {
    return on_main(core_, [](WindowCore& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}
Status Window::set_focus() const {
    return on_main(core_, [](WindowCore& w) {
        gtk_window_present(w.window);
        // Presenting only asks the window manager; the grab puts keyboard focus in the web view so
        // typing reaches the page.
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
}
Status Window::bring_forward() const {
    return on_main(core_, [](WindowCore& w) {
        kiln::bring_forward(w.window);
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
}
Status Window::unminimize() const {
    return on_main(core_, [](WindowCore& w) { gtk_window_deiconify(w.window); });
}
Status Window::minimize() const {
    return on_main(core_, [](WindowCore& w) { gtk_window_iconify(w.window); });
}
Status Window::maximize() const {
    return on_main(core_, [](WindowCore& w) { gtk_window_maximize(w.window); });
}
Status Window::toggle_maximize() const {
    return on_main(core_, [](WindowCore& w) {
        if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
        else gtk_window_maximize(w.window);
    });
}
Status Window::close() const {
    return on_main(core_, [](WindowCore& w) { gtk_window_close(w.window); });
}
Status Window::destroy() const {
    return on_main(core_, [](WindowCore& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
}
Status Window::set_title(const std::string& title) const {
    return on_main(core_, [&](WindowCore& w) {
        gtk_window_set_title(w.window, title.c_str());
        // With hidden_title the header keeps its empty custom title, so only the window's own
        // title changes.
        if (w.header && !w.options.hidden_title) gtk_header_bar_set_title(w.header, title.c_str());
    });
}
Status Window::set_fullscreen(bool fullscreen) const {
    return on_main(core_, [&](WindowCore& w) {
        // Record at once so that a query right after the call agrees with it.
        w.fullscreen = fullscreen;
        if (fullscreen) gtk_window_fullscreen(w.window);
        else gtk_window_unfullscreen(w.window);
    });
}
Status Window::set_resizable(bool resizable) const {
    return on_main(core_, [&](WindowCore& w) { gtk_window_set_resizable(w.window, resizable); });
}
Status Window::set_always_on_top(bool on_top) const {
    return on_main(core_, [&](WindowCore& w) {
        // Kept as asked: window managers report the state late, and some never.
        w.options.always_on_top = on_top;
        gtk_window_set_keep_above(w.window, on_top);
    });
}
Status Window::set_theme(Theme theme) const {
    return on_main(core_, [&](WindowCore& w) {
        w.options.theme = theme;
        apply_theme_preference(theme);
    });
}
Status Window::start_dragging() const {
    return on_main(core_, [](WindowCore& w) {
        auto* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        auto* seat = gdk_display_get_default_seat(display);
        auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        // With no pointer device there is nothing to drag from, and the call still reports
        // success.
        if (!pointer) return;
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Button 1 at the pointer's screen position, which is what gdk_device_get_position reports
        // and the move drag expects.
        gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
    });
}
Status Window::set_title_bar_color(Rgba color) const {
    // The painting is deferred to paint_title_bar_soon with the shared core, so several calls
    // before the next frame leave only the last colour.
    return on_main(core_, [&](WindowCore&) { paint_title_bar_soon(core_, color); });
}
Status Window::set_zoom(double factor) const {
    // WebKit's zoom level is a factor: 1.0 is normal size, 1.5 draws at 150%.
    return on_main(core_, [&](WindowCore& w) { webkit_web_view_set_zoom_level(w.view, factor); });
}
Status Window::navigate(const std::string& url) const {
    return on_main(core_, [&](WindowCore& w) { webkit_web_view_load_uri(w.view, url.c_str()); });
}
Status Window::eval(const std::string& script) const {
    // The copied shared_ptr keeps the core alive inside the queued task even if every handle is
    // dropped first.
    auto core = core_;
    // Checked on the calling thread only as an early refusal; the window may still be destroyed
    // before the task runs.
    if (core->destroyed) return Err{std::string(gone)};
    post_to_main([core, script] {
        // Checked again on the main thread, where destruction is recorded.
        if (core->destroyed || !core->view) return;
        // No callback is given, so the script's result and any error are dropped: success means
        // only that the script was queued.
        webkit_web_view_evaluate_javascript(core->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
    return success();
}
Status Window::print() const {
    return on_main_thread_only<Status>("Printing", [&]() -> Status {
        if (core_->destroyed || !core_->window) return Err{std::string(gone)};
        // The dialog's own Status is returned, so a failure to open it reaches the caller.
        return open_print_dialog(core_);
    });
}

Result<bool> Window::is_visible() const {
    return query_main<bool>(core_, [](WindowCore& w) -> bool { return gtk_widget_get_visible(GTK_WIDGET(w.window)); });
}
Result<bool> Window::is_active() const {
    return query_main<bool>(core_, [](WindowCore& w) -> bool { return kiln::is_active(w.window); });
}
Result<bool> Window::can_come_forward() const {
    return query_main<bool>(core_, [](WindowCore& w) -> bool { return kiln::can_bring_forward(w.window); });
}
Result<bool> Window::is_fullscreen() const {
    // Fullscreen and minimized come from flags that the window-state handler keeps (and
    // set_fullscreen sets at once); maximized asks GTK directly.
    return query_main<bool>(core_, [](WindowCore& w) -> bool { return w.fullscreen.load(); });
}
Result<bool> Window::is_maximized() const {
    return query_main<bool>(core_, [](WindowCore& w) -> bool { return gtk_window_is_maximized(w.window); });
}
Result<bool> Window::is_minimized() const {
    return query_main<bool>(core_, [](WindowCore& w) -> bool { return w.minimized.load(); });
}
Result<bool> Window::is_always_on_top() const {
    // The value last asked for, not what the window manager reports.
    return query_main<bool>(core_, [](WindowCore& w) -> bool { return w.options.always_on_top; });
}
Result<std::string> Window::url() const {
    return query_main<std::string>(core_, [](WindowCore& w) -> Result<std::string> {
        const char* uri = webkit_web_view_get_uri(w.view);
        if (!uri) return Err{std::string("the web view has no address")};
        return std::string(uri);
    });
}
Result<std::string> Window::title() const {
    return query_main<std::string>(core_, [](WindowCore& w) -> std::string {
        const char* title = gtk_window_get_title(w.window);
        return title ? title : "";
    });
}
Result<Theme> Window::theme() const {
    // Read from GTK's prefer-dark setting rather than the stored options.theme, so a window set to
    // System still answers Light or Dark.
    return query_main<Theme>(core_, [](WindowCore&) -> Theme {
        gboolean dark = FALSE;
        if (auto* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark ? Theme::Dark : Theme::Light;
    });
}

// No main-thread check here: these read core fields as they stand and hide the pointers once
// destroyed is set.
WebKitWebView* Window::webview() const { return core_->destroyed ? nullptr : core_->view; }
GtkWindow* Window::gtk_window() const { return core_->destroyed ? nullptr : core_->window; }
GtkHeaderBar* Window::header_bar() const { return core_->destroyed ? nullptr : core_->header; }
bool Window::destroyed() const { return core_->destroyed; }

// Only the label and address are set; every other option keeps its WindowOptions default until a
// setter changes it.
WindowBuilder::WindowBuilder(App app, std::string label, WebviewUrl url) : app_(app.core()) {
    options_.label = std::move(label);
    options_.url = std::move(url);
}

}
