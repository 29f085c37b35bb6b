/*
 * Bridges notifications to the platform notification centre. An identifier joins the window label
 * and notification id with a bar, so a click can be traced back to its window. announce reserves a
 * ticket before the picture is ready, and deliver later sends under that ticket. Calls to the
 * centre happen only on the main thread, and program_icon supplies a picture when the page gives
 * none.
 */
#include "app/notification/native_delivery.h"

#include <gtk/gtk.h>

#include "app/notification/notification_activation.h"
#include "framework/context/icon.h"
#include "framework/main_thread.h"
#include "platform/notifications/notification_center.h"

namespace vorn::notification {

namespace {

// The application's own icon at the size notification servers show (the full picture would put
// a megabyte on the bus with every notification), made once.
GdkPixbuf* application_icon() {
    // The static lambda runs once, so an empty icon leaves a null pointer that every later call
    // also answers.
    static GObjectPtr<GdkPixbuf> icon = [] {
        kiln::Icon small = kiln::app_icon_small();
        if (small.rgba.empty()) return GObjectPtr<GdkPixbuf>();
        GBytesPtr bytes(g_bytes_new_static(small.rgba.data(), small.rgba.size()));
        // Rows are width times 4 bytes for 8-bit RGBA with alpha; for example, a 64-pixel-wide
        // icon has a 256-byte stride.
        return adopt_gobject(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                       static_cast<int>(small.width), static_cast<int>(small.height),
                                                       static_cast<int>(small.width * 4)));
    }();
    return icon.get();
}

platform::notifications::NotificationCenter* centre_on_main_thread() {
    // Off the main thread this answers null, which announce and deliver treat as having no centre.
    return kiln::is_main_thread() ? platform::notifications::NotificationCenter::default_center() : nullptr;
}

}

std::string native_identifier(const std::string& label, const std::string& id) { return label + "|" + id; }

std::optional<std::pair<std::string, std::string>> split_identifier(const std::string& identifier) {
    // rfind keeps a label containing "|" intact: "a|b|n1" splits into "a|b" and "n1".
    auto bar = identifier.rfind('|');
    if (bar == std::string::npos) return std::nullopt;
    return std::pair{identifier.substr(0, bar), identifier.substr(bar + 1)};
}

GObjectPtr<GdkPixbuf> program_icon(const kiln::App& app, const std::string& label) {
    auto window = app.get_window(label);
    // The window's own icon is used only while the window exists and has an icon set.
    if (window && !window->destroyed())
        if (auto* icon = gtk_window_get_icon(window->gtk_window())) return retain_gobject(icon);
    // g_list_free releases only the list cells, so the first default icon stays valid while it is
    // retained below.
    CPtr<GList, g_list_free> defaults(gtk_window_get_default_icon_list());
    GdkPixbuf* icon = defaults ? GDK_PIXBUF(defaults->data) : nullptr;
    return retain_gobject(icon ? icon : application_icon());
}

std::optional<uint64_t> announce(const std::string& identifier) {
    auto* centre = centre_on_main_thread();
    if (!centre) return std::nullopt;
    return centre->announce(identifier);
}

void deliver(const kiln::App& app, uint64_t ticket, const std::string& title, const std::string& body,
             const std::string& identifier, GObjectPtr<GdkPixbuf> picture, std::function<void(Status)> done) {
    auto* centre = centre_on_main_thread();
    // done is still called when there is no centre, so the caller hears back either way.
    if (!centre) return done(Err{std::string("no notification server")});
    platform::notifications::DeliveredNotification notification{
        app.info().product_name, app.info().identifier, title, body, identifier, std::move(picture)};
    centre->deliver(ticket, notification, std::move(done));
}

void withdraw(const std::string& identifier) {
    // Without the centre in use nothing was delivered, and asking the bus would cost a round trip.
    if (!kiln::is_main_thread() || !native_notifications_enabled()) return;
    if (auto* centre = platform::notifications::NotificationCenter::default_center())
        centre->remove_delivered(identifier);
}

}
