#pragma once
#include <cstdint>
#include <string>

#include <glib.h>

#include "util/gobject_ptr.h"

typedef struct _GdkPixbuf GdkPixbuf;

// What goes over the bus to the desktop's notification server (org.freedesktop.Notifications).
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

// The Notify call's arguments (a floating GVariant), the body escaped when `body_markup`.
GVariant* notify_parameters(const NotifyRequest& request, bool body_markup);

// Whether a GetCapabilities reply lists "body-markup"; a reply of another shape does not.
bool announces_body_markup(GVariant* reply);

// `text` with "&", "<" and ">" written as entities, so a markup-reading server shows it as is.
std::string escape_body_markup(const std::string& text);

}
