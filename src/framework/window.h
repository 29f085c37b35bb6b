#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/window_types.h"
#include "util/result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkHeaderBar GtkHeaderBar;

namespace vorn::kiln {

class App;
struct WindowCore;

// A handle on one window and its web view; copyable and held by any thread. Its operations run
// on the main thread and refuse elsewhere, except eval, which is queued from anywhere.
class Window {
public:
    explicit Window(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}

    const std::string& label() const;
    App app() const;
    // The address the window was built to load.
    std::string start_url() const;

    Status show() const;
    Status hide() const;
    // Asks for the focus; a window manager may refuse a program that asks by itself.
    Status set_focus() const;
    // Makes it the active window, above the others, on the user's workspace, as a taskbar does:
    // only for what the user asked for (a dock, the tray, a second launch).
    Status bring_forward() const;
    Status unminimize() const;
    Status minimize() const;
    Status maximize() const;
    Status toggle_maximize() const;
    Status close() const;    // as if the user closed it: the close-requested event may prevent it
    Status destroy() const;  // closes without asking
    Status set_title(const std::string& title) const;
    Status set_fullscreen(bool fullscreen) const;
    Status set_resizable(bool resizable) const;
    // The window manager's keep-above hint.
    Status set_always_on_top(bool on_top) const;
    Status set_theme(Theme theme) const;
    Status start_dragging() const;
    // Colours the header bar and the menu bar (not the page), with text that reads on it, before
    // the next frame; of several colours asked for by then, the last.
    Status set_title_bar_color(Rgba color) const;
    Status set_zoom(double factor) const;
    Status navigate(const std::string& url) const;
    Status eval(const std::string& script) const;
    Status print() const;

    Result<bool> is_visible() const;
    // Whether it has the keyboard: the window the user works in.
    Result<bool> is_active() const;
    // Whether bring_forward() makes it the active window, or only asks the compositor to.
    Result<bool> can_come_forward() const;
    Result<bool> is_fullscreen() const;
    Result<bool> is_maximized() const;
    Result<bool> is_minimized() const;
    Result<bool> is_always_on_top() const;
    Result<std::string> url() const;
    Result<std::string> title() const;
    Result<Theme> theme() const;

    // Main thread only: the native objects, for the parts that work on them directly.
    WebKitWebView* webview() const;
    GtkWindow* gtk_window() const;
    GtkHeaderBar* header_bar() const;
    bool destroyed() const;

    bool operator==(const Window& other) const { return core_ == other.core_; }
    const std::shared_ptr<WindowCore>& core() const { return core_; }

private:
    std::shared_ptr<WindowCore> core_;
};

struct InitScript {
    std::string source;
    bool all_frames = false;
};

// Every option a window can be built with.
struct WindowOptions {
    std::string label;
    WebviewUrl url;
    std::string title;
    bool visible = true;
    bool focused = true;
    std::string user_agent;
    bool resizable = true;
    bool maximized = false;
    std::optional<Size> inner_size;
    std::optional<Size> min_inner_size;
    std::optional<Position> position;
    bool always_on_top = false;
    bool incognito = false;
    std::string proxy_url;
    Theme theme = Theme::System;
    std::optional<Rgba> title_bar_color;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    std::string tabbing_identifier;
    bool drag_drop_handler = true;
    std::vector<InitScript> init_scripts;
    std::vector<std::string> browser_args;
    WebKitWebView* related_view = nullptr;
    NewWindowHook on_new_window;
    DownloadHook on_download;
    NavigationHook on_navigation;
    TitleHook on_title_changed;
    // Runs on the new web view before it loads anything (not for related views).
    std::function<void(WebKitWebView*)> configure_view;
};

class WindowBuilder {
public:
    WindowBuilder(App app, std::string label, WebviewUrl url);

    WindowBuilder& title(std::string value) {
        options_.title = std::move(value);
        return *this;
    }
    WindowBuilder& visible(bool value) {
        options_.visible = value;
        return *this;
    }
    WindowBuilder& focused(bool value) {
        options_.focused = value;
        return *this;
    }
    WindowBuilder& user_agent(std::string value) {
        options_.user_agent = std::move(value);
        return *this;
    }
    WindowBuilder& resizable(bool value) {
        options_.resizable = value;
        return *this;
    }
    WindowBuilder& maximized(bool value) {
        options_.maximized = value;
        return *this;
    }
    WindowBuilder& inner_size(double width, double height) {
        options_.inner_size = Size{width, height};
        return *this;
    }
    WindowBuilder& min_inner_size(double width, double height) {
        options_.min_inner_size = Size{width, height};
        return *this;
    }
    WindowBuilder& position(double x, double y) {
        options_.position = Position{x, y};
        return *this;
    }
    WindowBuilder& always_on_top(bool value) {
        options_.always_on_top = value;
        return *this;
    }
    WindowBuilder& incognito(bool value) {
        options_.incognito = value;
        return *this;
    }
    WindowBuilder& proxy_url(std::string value) {
        options_.proxy_url = std::move(value);
        return *this;
    }
    WindowBuilder& theme(Theme value) {
        options_.theme = value;
        return *this;
    }
    WindowBuilder& title_bar_color(Rgba value) {
        options_.title_bar_color = value;
        return *this;
    }
    WindowBuilder& title_bar_style(TitleBarStyle value) {
        options_.title_bar_style = value;
        return *this;
    }
    WindowBuilder& hidden_title(bool value) {
        options_.hidden_title = value;
        return *this;
    }
    WindowBuilder& tabbing_identifier(std::string value) {
        options_.tabbing_identifier = std::move(value);
        return *this;
    }
    WindowBuilder& disable_drag_drop_handler() {
        options_.drag_drop_handler = false;
        return *this;
    }
    WindowBuilder& initialization_script(std::string source, bool all_frames) {
        options_.init_scripts.push_back({std::move(source), all_frames});
        return *this;
    }
    WindowBuilder& browser_args(std::vector<std::string> args) {
        options_.browser_args = std::move(args);
        return *this;
    }
    WindowBuilder& related_view(WebKitWebView* opener) {
        options_.related_view = opener;
        return *this;
    }
    WindowBuilder& on_new_window(NewWindowHook hook) {
        options_.on_new_window = std::move(hook);
        return *this;
    }
    WindowBuilder& on_download(DownloadHook hook) {
        options_.on_download = std::move(hook);
        return *this;
    }
    WindowBuilder& on_navigation(NavigationHook hook) {
        options_.on_navigation = std::move(hook);
        return *this;
    }
    WindowBuilder& on_document_title_changed(TitleHook hook) {
        options_.on_title_changed = std::move(hook);
        return *this;
    }
    WindowBuilder& configure_web_view(std::function<void(WebKitWebView*)> hook) {
        options_.configure_view = std::move(hook);
        return *this;
    }

    const WindowOptions& options() const { return options_; }
    // Main thread only.
    Result<Window> build();

private:
    std::shared_ptr<class AppCore> app_;
    WindowOptions options_;
};

}
