/*
 * Restores each tracked window's saved state when the window is created, and saves it when the
 * window closes or the app exits, in one file keyed by window label. On creation the file is read,
 * the window's entry is masked by the plugin's flags, and restore applies it, clamping size and
 * position to the work area of the monitor the saved rectangle overlaps. On save, observe reads
 * the live GTK state, merge_saved_window folds it into what the file held, and the whole map is
 * written back. save_window_state and window_state_path find the registered plugin by name and
 * reuse its members.
 */
#include "framework/plugins/window_state.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "framework/app_core.h"
#include "framework/main_thread.h"
#include "framework/plugins/plugin_registry.h"
#include "framework/plugins/window_placement.h"

namespace vorn::kiln {

namespace {

const char* plugin_name = "window-state";

SavedWindow observe(const WindowCore& core) {
    auto* window = core.window;
    SavedWindow saved;
    saved.maximized = gtk_window_is_maximized(window) != FALSE;
    saved.fullscreen = core.fullscreen.load();
    saved.visible = gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
    saved.decorated = gtk_window_get_decorated(window) != FALSE;
    // A maximized, fullscreen or minimized window would overwrite its normal geometry, and one
    // never shown has none yet: keep what was saved before.
    bool normal = !*saved.maximized && !*saved.fullscreen && !core.minimized &&
                  gtk_widget_get_realized(GTK_WIDGET(window));
    if (normal) {
        WindowExtent size;
        gtk_window_get_size(window, &size.width, &size.height);
        // A zero-sized reading leaves size unset, so the merge keeps the stored size; the position
        // is taken regardless.
        if (size.width > 0 && size.height > 0) saved.size = size;
        WindowPoint position;
        gtk_window_get_position(window, &position.x, &position.y);
        saved.position = position;
    }
    return saved;
}

// Without a configured minimum, a restored window is at least this large: smaller saved
// sizes come from damage, not from a user.
constexpr WindowExtent kSmallestRestored{320, 240};

// The monitor the saved rectangle overlaps (a monitor that is gone does not count), else the
// primary one.
GdkMonitor* monitor_for(GtkWindow* window, const SavedWindow& saved) {
    auto* display = gtk_widget_get_display(GTK_WIDGET(window));
    int monitors = gdk_display_get_n_monitors(display);
    // With no monitor, work_area_of returns an all-zero area, and the clamps then leave the saved
    // values largely as they are.
    if (monitors == 0) return nullptr;
    if (saved.position) {
        // Without a saved size the test rectangle is 1x1 at the saved position; sides are raised
        // to at least 1 so the rectangle has an area that can overlap a monitor.
        WindowExtent size = saved.size.value_or(WindowExtent{1, 1});
        GdkRectangle wanted{saved.position->x, saved.position->y, std::max(size.width, 1), std::max(size.height, 1)};
        for (int i = 0; i < monitors; ++i) {
            GdkRectangle area;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            if (gdk_rectangle_intersect(&wanted, &area, nullptr)) return gdk_display_get_monitor(display, i);
        }
    }
    auto* primary = gdk_display_get_primary_monitor(display);
    // When no primary monitor is set, the first monitor is used.
    return primary ? primary : gdk_display_get_monitor(display, 0);
}

WorkArea work_area_of(GdkMonitor* monitor) {
    if (!monitor) return {};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.width, area.height};
}

WindowExtent smallest_size(const WindowCore& core) {
    if (!core.options.min_inner_size) return kSmallestRestored;
    // A configured minimum inner size replaces the 320x240 floor, cast to int.
    return {static_cast<int>(core.options.min_inner_size->width), static_cast<int>(core.options.min_inner_size->height)};
}

void restore(WindowCore& core, const SavedWindow& saved) {
    auto* window = core.window;
    // Decorations are applied first, before size and position are set.
    if (saved.decorated) gtk_window_set_decorated(window, *saved.decorated);
    auto area = work_area_of(monitor_for(window, saved));
    // Starts from the current size, so a saved position with no saved size is still clamped
    // against the window's real width and height.
    WindowExtent size;
    gtk_window_get_size(window, &size.width, &size.height);
    if (saved.size) {
        // Resizing comes before moving because the position clamp uses this size.
        size = clamp_saved_size(*saved.size, area, smallest_size(core));
        gtk_window_resize(window, size.width, size.height);
    }
    if (saved.position) {
        auto at = clamp_saved_position(*saved.position, size, area);
        gtk_window_move(window, at.x, at.y);
    }
    if (saved.maximized) {
        // A saved false actively unmaximizes; an unset value leaves the window as it was created.
        if (*saved.maximized) gtk_window_maximize(window);
        else gtk_window_unmaximize(window);
    }
    // Only a saved true acts. core.fullscreen is set here because observe reads that flag rather
    // than asking GTK.
    if (saved.fullscreen && *saved.fullscreen) {
        core.fullscreen = true;
        gtk_window_fullscreen(window);
    }
    if (saved.visible) {
        // Runs before the window's first show; a window saved hidden must not get one.
        core.options.visible = *saved.visible;
        if (!*saved.visible) gtk_widget_hide(GTK_WIDGET(window));
    }
}

class WindowStatePlugin : public Plugin {
public:
    explicit WindowStatePlugin(WindowStateOptions options) : options_(std::move(options)) {}

    std::string name() const override { return plugin_name; }

    // Untracked windows, a data folder that cannot be found, and labels with no entry all return
    // quietly, leaving the window as created.
    void on_window_created(Window window) override {
        if (!tracks(window.label())) return;
        auto path = path_for(window.app());
        if (!path) return;
        auto saved = load_saved_windows(*path);
        auto entry = saved.find(window.label());
        if (entry == saved.end()) return;
        // flagged_parts drops the parts outside the flags, so those parts keep their created
        // values.
        restore(*window.core(), flagged_parts(entry->second, options_.flags));
    }

    void on_window_event(Window window, const WindowEvent& event) override {
        // Both the close request and the destroy trigger a save, each of which reads and rewrites
        // the file.
        bool closing = event.kind == WindowEvent::Kind::CloseRequested || event.kind == WindowEvent::Kind::Destroyed;
        // Saving is best effort: a window must close even when its state cannot be written.
        if (closing) (void)save(window.app(), {window.core()}, options_.flags);
    }

    void on_run_event(App app, const RunEvent& event) override {
        // At exit every window not yet destroyed is saved together, in one write.
        if (event.kind == RunEvent::Kind::Exit) (void)save_all(app, options_.flags);
    }

    // Skips destroyed windows and uses the `flags` it is given, which save_window_state uses to
    // override the plugin's own flags.
    Status save_all(const App& app, uint32_t flags) {
        std::vector<std::shared_ptr<WindowCore>> open;
        for (auto& core : app.core()->window_list())
            if (!core->destroyed) open.push_back(core);
        return save(app, open, flags);
    }

    Result<std::string> path_for(const App& app) const {
        auto folder = app.app_data_dir();
        // An error in finding the app data folder is passed through unchanged.
        if (!folder) return folder;
        GCharPtr path(g_build_filename(folder->c_str(), options_.filename.c_str(), nullptr));
        return std::string(path.get());
    }

private:
    // An empty filter keeps every label.
    bool tracks(const std::string& label) const { return !options_.filter || options_.filter(label); }

    // Main thread. A window in its destroy signal still has its native window to read.
    Status save(const App& app, const std::vector<std::shared_ptr<WindowCore>>& windows, uint32_t flags) {
        TRY(path, path_for(app));
        // Reading the file first keeps the entries of windows not in `windows`, such as those
        // closed earlier or filtered out, along with the parts masked out by flags.
        auto saved = load_saved_windows(*path);
        bool changed = false;
        for (const auto& core : windows) {
            // Cores with no GTK window and untracked labels are skipped.
            if (!core->window || !tracks(core->options.label)) continue;
            // operator[] creates an empty entry for a label seen for the first time, and the merge
            // then fills it.
            auto& entry = saved[core->options.label];
            entry = merge_saved_window(entry, observe(*core), flags);
            changed = true;
        }
        // When no window was observed, nothing is written, so the file is neither created nor
        // rewritten.
        if (!changed) return success();
        return store_saved_windows(*path, saved);
    }

    WindowStateOptions options_;
};

Result<WindowStatePlugin*> registered(const App& app) {
    // The plugin is looked up both by its registered name and by its type.
    auto* plugin = find_plugin_as<WindowStatePlugin>(app, plugin_name);
    if (!plugin) return Err{std::string("the window-state plugin is not registered")};
    return plugin;
}

}

std::unique_ptr<Plugin> make_window_state_plugin(WindowStateOptions options) {
    return std::make_unique<WindowStatePlugin>(std::move(options));
}

Status save_window_state(const App& app, uint32_t flags) {
    // The save reads GTK windows, so it goes through on_main_thread_only with a description of the
    // action.
    return on_main_thread_only<Status>("Saving the window state", [&]() -> Status {
        TRY(plugin, registered(app));
        return (*plugin)->save_all(app, flags);
    });
}

// Only builds a path and touches no window, so it is not wrapped in a main-thread check.
Result<std::string> window_state_path(const App& app) {
    TRY(plugin, registered(app));
    return (*plugin)->path_for(app);
}

}
