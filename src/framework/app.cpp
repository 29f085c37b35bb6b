/*
 * Implements the App handle by forwarding each call to the shared AppCore, so every copy of an App
 * reads and changes the same application state, windows, runtime and access control. Folder
 * queries turn GLib's user-directory lookups into Result values. They fail when GLib returns null
 * or an empty string. exit does its work on the main loop, so the exit event and the GTK quit
 * always run there.
 */
#include "framework/app.h"

#include <glib.h>

#include "framework/app_core.h"
#include "framework/main_thread.h"

namespace vorn::kiln {

const AppInfo& App::info() const { return core_->info; }

StateStore& App::state() const { return core_->state; }

std::optional<Window> App::get_window(const std::string& label) const {
    // Scans a copy taken under the core's lock, so the lock is not held while comparing. When
    // labels repeat, the earliest window in the list wins.
    for (auto& window : core_->window_list())
        if (window->options.label == label) return Window(window);
    return std::nullopt;
}

std::vector<Window> App::windows() const {
    std::vector<Window> result;
    for (auto& window : core_->window_list()) result.emplace_back(window);
    return result;
}

namespace {
Result<std::string> folder(const char* path, const char* what) {
    // Null and empty both count as unresolved. For example, a system with no download folder
    // yields "could not resolve the download folder".
    if (!path || !*path) return Err{std::string("could not resolve the ") + what + " folder"};
    return std::string(path);
}
}

Result<std::string> App::data_dir() const { return folder(g_get_user_data_dir(), "data"); }

Result<std::string> App::config_dir() const { return folder(g_get_user_config_dir(), "configuration"); }

Result<std::string> App::home_dir() const { return folder(g_get_home_dir(), "home"); }

Result<std::string> App::download_dir() const {
    return folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), "download");
}

Result<std::string> App::app_data_dir() const {
    auto base = data_dir();
    // Passes data_dir's error through unchanged.
    if (!base) return base;
    // An empty identifier is refused rather than used to build the path.
    if (core_->info.identifier.empty()) return Err{std::string("the application has no identifier")};
    GCharPtr path(g_build_filename(base->c_str(), core_->info.identifier.c_str(), nullptr));
    return std::string(path.get());
}

Status App::spawn(std::function<void()> task) const { return core_->runtime.spawn(std::move(task)); }

GtkApplication* App::gtk_application() const { return core_->gtk_app; }

Status App::add_capability(const Capability& capability) const {
    if (!core_->acl) return Err{std::string("the application has no access control")};
    return core_->acl->add(capability);
}

void App::exit(int code) const {
    // The core is copied into the task, so the AppCore stays alive until the posted task runs,
    // even if this handle is gone.
    auto core = core_;
    post_to_main([core, code] {
        // The exchange makes only the first exit effective. A later call, even with another code,
        // does nothing.
        if (core->exiting.exchange(true)) return;
        core->exit_code = code;
        RunEvent requested{RunEvent::Kind::ExitRequested, code};
        core->emit_run_event(requested);
        // Without a GtkApplication only the ExitRequested event runs.
        if (core->gtk_app) g_application_quit(G_APPLICATION(core->gtk_app));
    });
}

}
