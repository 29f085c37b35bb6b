#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "util/gobject_ptr.h"
#include "util/result.h"

typedef struct _GdkPixbuf GdkPixbuf;

// One Notify call to the desktop's notification server (org.freedesktop.Notifications).
namespace vorn::kiln {

struct NotifyRequest {
    std::string app_name;
    std::string app_icon;         // an icon name or file, where the caller has one
    std::string desktop_entry;    // the application's identifier, so the server finds its entry
    std::string title;            // plain text, as the protocol has it
    std::string body;             // plain text: escaped for a server that reads markup in it
    GObjectPtr<GdkPixbuf> image;  // sent as the "image-data" hint
    bool default_action = false;  // a "default" action, the click on the notification itself
    bool silent = false;
    uint32_t replaces = 0;
};

// The server's id for the notification, or the bus's error text.
using NotifyDone = std::function<void(Result<uint32_t>)>;

// Asks the server whether it reads markup in bodies (GetCapabilities), then posts the
// notification. `done` runs on the calling thread's main context.
void call_notify(GDBusConnection* bus, NotifyRequest request, NotifyDone done);

// `text` with "&", "<" and ">" written as entities, so a markup-reading server shows it as is.
std::string escape_body_markup(const std::string& text);

}
