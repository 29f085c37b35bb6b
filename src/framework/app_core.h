#pragma once
// The application's shared insides; only framework code includes this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl/acl.h"
#include "framework/app.h"
#include "framework/invoke.h"
#include "framework/plugin.h"
#include "framework/runtime.h"
#include "framework/state.h"
#include "framework/window.h"
#include "util/gobject_data.h"
#include "util/gobject_ptr.h"

namespace vorn::kiln {

using PageLoadHook = std::function<void(Window, const PageLoad&)>;
using WindowEventHook = std::function<void(Window, WindowEvent&)>;
using RunEventHook = std::function<void(App, RunEvent&)>;
using InvokeHandler = std::function<bool(const Invoke&)>;
using SetupHook = std::function<Status(App)>;
using WebProcessTerminatedHook = std::function<void(Window, WebKitWebProcessTerminationReason)>;
// A message on a reply channel: answers the reply text.
struct ChannelMessage {
    Window window;
    std::string text;
    Caller caller;
    std::function<void(std::string)> reply;  // exactly once, main thread
};
using ChannelHandler = std::function<void(const ChannelMessage&)>;

struct Hooks {
    WebProcessTerminatedHook web_process_terminated;
    PageLoadHook page_load;
    InvokeHandler invoke;
    SetupHook setup;
    WindowEventHook window_event;
    RunEventHook run_event;
};

struct WindowCore {
    std::weak_ptr<AppCore> app;
    WindowOptions options;
    GtkWindow* window = nullptr;    // owned by GTK's toplevel list until destroyed
    WebKitWebView* view = nullptr;  // owned by the window
    GtkHeaderBar* header = nullptr;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> fullscreen{false};
    std::atomic<bool> maximized{false};
    std::atomic<bool> minimized{false};
    bool print_dialog_open = false;                     // main thread only
    GObjectPtr<GtkCssProvider> title_bar_style;         // main thread only; see title_bar_paint.h
    std::optional<Rgba> title_bar_wanted;               // main thread only: painted on the next idle
    std::optional<NewWindowFeatures> pending_features;  // from the page's last window.open
    std::string pending_features_text;
};

// Where the window and its web view find their WindowCore again.
inline constexpr ObjectKey<std::weak_ptr<WindowCore>> kWindowCoreKey{"kiln-window"};

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    AppInfo info;
    StateStore state;
    Runtime runtime;
    Hooks hooks;
    std::vector<std::unique_ptr<Plugin>> plugins;
    // Decides which page may call which command; commands no manifest names are left to
    // their handlers, which answer "not found".
    std::shared_ptr<Acl> acl;
    std::map<std::string, ChannelHandler> channels;
    std::string webext_dir;
    GtkApplication* gtk_app = nullptr;
    std::atomic<int> exit_code{0};
    std::atomic<bool> exiting{false};

    WebKitWebContext* web_context(bool ephemeral);
    void register_window(std::shared_ptr<WindowCore> window);
    void forget_window(const WindowCore* window);
    std::vector<std::shared_ptr<WindowCore>> window_list() const;
    std::shared_ptr<WindowCore> find_window(WebKitWebView* view) const;
    App handle() { return App(shared_from_this()); }

    void emit_window_event(Window window, WindowEvent& event);
    void emit_run_event(RunEvent& event);
    // The web view signals every window shares.
    void attach_view(const std::shared_ptr<WindowCore>& window);

private:
    GObjectPtr<WebKitWebContext> create_context(bool ephemeral);
    void on_download_started(WebKitDownload* download);
    mutable std::mutex windows_mutex_;
    std::vector<std::shared_ptr<WindowCore>> windows_;
    GObjectPtr<WebKitWebContext> persistent_;
    GObjectPtr<WebKitWebContext> ephemeral_;
};

}
