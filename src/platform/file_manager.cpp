/*
 * Reveals a file in the desktop's file manager, with the folder in its default application as the
 * fallback. reveal_in_folder turns the path into a file URI and makes an asynchronous ShowItems
 * call on the session bus. When there is no bus or the call fails, open_enclosing_folder launches
 * the parent folder instead. A heap-allocated Pending carries the path and the callback across the
 * call to on_show_items, which takes it back and frees it.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

#include "framework/rendering_path.h"
#include "util/gobject_ptr.h"

namespace vorn::platform {

namespace {

struct Pending {
    std::string path;
    std::function<void(Status)> done;
};

Status open_enclosing_folder(const std::string& path) {
    GCharPtr folder(g_path_get_dirname(path.c_str()));
    GErrorSlot error;
    GCharPtr uri(g_filename_to_uri(folder.get(), nullptr, error.out()));
    if (!uri) return Err{std::string(error.message())};
    if (!g_app_info_launch_default_for_uri(uri.get(), kiln::launch_context_for_others().get(), error.out()))
        return Err{std::string(error.message())};
    return success();
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership of the Pending that reveal_in_folder allocated, so it is freed whichever way
    // the reply went.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    // A failed ShowItems call falls back to the folder, and its own error is dropped; `done` hears
    // only the fallback's outcome.
    pending->done(reply ? success() : open_enclosing_folder(pending->path));
}

}

void reveal_in_folder(const std::string& path, std::function<void(Status)> done) {
    GErrorSlot error;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!uri) return done(Err{std::string(error.message())});
    auto bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // With no session bus, the folder is opened right away and `done` runs before this returns.
    if (!bus) return done(open_enclosing_folder(path));
    const char* uris[] = {uri.get(), nullptr};
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, new Pending{path, std::move(done)});
}

}
