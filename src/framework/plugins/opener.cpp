/*
 * Implements the "opener" plugin, which holds the URI launcher from its options and offers the
 * application two ways to use it. open_url looks up the plugin and launches on the main thread.
 * reveal_item posts to the main thread, resolves the path, and asks the session's FileManager1
 * service to select the file. When there is no bus, or ShowItems fails, it falls back to launching
 * the parent folder's file URI.
 */
#include "framework/plugins/opener.h"

#include <gio/gio.h>

#include <filesystem>

#include "framework/main_thread.h"
#include "framework/plugins/plugin_registry.h"
#include "util/gobject_ptr.h"

namespace vorn::kiln {

namespace {

const char* plugin_name = "opener";

class OpenerPlugin : public Plugin {
public:
    explicit OpenerPlugin(OpenerOptions options) : options_(std::move(options)) {}
    std::string name() const override { return plugin_name; }
    const UriLauncher& launcher() const { return options_.launcher; }

private:
    OpenerOptions options_;
};

// Goes through find_plugin, which finds nothing off the main thread, so off the main thread this
// gives the "not registered" error.
Result<UriLauncher> launcher_of(const App& app) {
    auto* plugin = find_plugin_as<OpenerPlugin>(app, plugin_name);
    if (!plugin) return Err{std::string("the opener plugin is not registered")};
    return plugin->launcher();
}

// Makes a file URI out of a local path; g_filename_to_uri fails on relative paths, which is why
// the callers pass absolute ones.
Result<std::string> file_uri(const std::string& path) {
    GErrorSlot error;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!uri) return Err{std::string(error.message())};
    return std::string(uri.get());
}

// For "/home/u/a.txt" this launches the URI of "/home/u".
Status open_folder_of(const std::string& path, const UriLauncher& launch) {
    TRY(folder, file_uri(std::filesystem::path(path).parent_path().string()));
    return launch(*folder);
}

// Owned by the ShowItems call from its start until on_show_items deletes it.
struct PendingReveal {
    std::string path;
    UriLauncher launch;
    std::function<void(Status)> done;
};

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    // Any failure of ShowItems, timeouts included, falls back to opening the folder, and `done`
    // gets that result instead.
    pending->done(reply ? success() : open_folder_of(pending->path, pending->launch));
}

void reveal_on_main(const std::string& given, UriLauncher launch, std::function<void(Status)> done) {
    std::error_code error;
    // Made absolute and normalised, so "a/../b.txt" reaches the file manager as the full path to
    // b.txt.
    auto path = std::filesystem::absolute(given, error).lexically_normal().string();
    // An empty path is rejected on its own, since absolute("") would otherwise name the current
    // directory.
    if (error || given.empty() || !std::filesystem::exists(path, error))
        return done(Err{"No such file or directory: " + given});
    auto uri = file_uri(path);
    if (!uri) return done(Err{uri.error()});
    auto bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Without a session bus the folder is opened directly, and `done` runs before this returns.
    if (!bus) return done(open_folder_of(path, launch));
    const char* uris[] = {uri->c_str(), nullptr};
    // ShowItems gets the one file URI and an empty second argument, and may take up to five
    // seconds before the fallback applies.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items,
                           new PendingReveal{path, std::move(launch), std::move(done)});
}

}

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options) {
    return std::make_unique<OpenerPlugin>(std::move(options));
}

Status open_url(const App& app, const std::string& url) {
    // Both the lookup and the launch run on the main thread, where the plugin can be found.
    return on_main_thread_only<Status>("Opening an address", [&]() -> Status {
        TRY(launch, launcher_of(app));
        return (*launch)(url);
    });
}

void reveal_item(const App& app, const std::string& path, std::function<void(Status)> done) {
    // Looked up on the calling thread; any lookup error is delivered through `done` on the main
    // thread.
    auto launch = launcher_of(app);
    post_to_main([launch = std::move(launch), path, done = std::move(done)]() mutable {
        if (!launch) return done(Err{launch.error()});
        reveal_on_main(path, std::move(*launch), std::move(done));
    });
}

}
