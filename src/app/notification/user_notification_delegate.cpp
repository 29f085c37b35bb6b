/*
 * Links the process's notification centre to the application. init registers a click handler that
 * reaches a single Delegate holding the application weakly, and did_activate turns a clicked
 * "label|id" identifier back into a window and a call into its page. install_native_notifications
 * runs init on the main thread and only then raises an atomic flag that withdraw checks. deliver
 * and withdraw use the default centre only from the main thread, and program_icon picks a picture
 * from the window, the default icons or the application's own icon.
 */
#include "app/notification/user_notification_delegate.h"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "app/notification/notification_commands.h"
#include "framework/context/icon.h"
#include "framework/main_thread.h"
#include "util/gobject_ptr.h"

namespace vorn::notification {

namespace {

// Stored with release and loaded with acquire, so a thread that sees true also sees the delegate
// installed before it.
std::atomic<bool> native_flag{false};

// Holds the application weakly, so that the centre's handler cannot keep it alive.
class Delegate {
public:
    // Keeps only a weak reference to the core.
    void set_app(const kiln::App& app) { app_ = app.core(); }
    void activated(const std::string& identifier) const {
        // If the application is gone, the click is dropped.
        if (auto core = app_.lock()) did_activate(kiln::App(core), identifier);
    }

private:
    std::weak_ptr<kiln::AppCore> app_;
};

// The main thread's delegate, kept for the process.
std::unique_ptr<Delegate>& delegate_slot() {
    // Function-local static: made on the first call, kept until exit, and reached by the click
    // handler without capturing anything.
    static std::unique_ptr<Delegate> slot;
    return slot;
}

// The application's own icon at the size notification servers show (the full picture would put
// a megabyte on the bus with every notification), made once.
GdkPixbuf* application_icon() {
    static GObjectPtr<GdkPixbuf> icon = [] {
        kiln::Icon small = kiln::app_icon_small();
        // Without RGBA data the result is empty, and that empty result is cached like any other.
        if (small.rgba.empty()) return GObjectPtr<GdkPixbuf>();
        GBytesPtr bytes(g_bytes_new_static(small.rgba.data(), small.rgba.size()));
        // RGBA with alpha, 8 bits per channel, rows of width * 4 bytes; 32 pixels wide gives a
        // 128-byte row.
        return adopt_gobject(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                       static_cast<int>(small.width), static_cast<int>(small.height),
                                                       static_cast<int>(small.width * 4)));
    }();
    return icon.get();
}

}

GObjectPtr<GdkPixbuf> program_icon(const kiln::App& app, const std::string& label) {
    auto window = app.get_window(label);
    // A window's own icon comes first; a missing or destroyed window falls through to the
    // defaults.
    if (window && !window->destroyed())
        if (auto* icon = gtk_window_get_icon(window->gtk_window())) return retain_gobject(icon);
    // Only the list is freed, not its pixbufs; the chosen one is retained before the list goes
    // away.
    CPtr<GList, g_list_free> defaults(gtk_window_get_default_icon_list());
    GdkPixbuf* icon = defaults ? GDK_PIXBUF(defaults->data) : nullptr;
    return retain_gobject(icon ? icon : application_icon());
}

// The label comes first because split_identifier splits at the last '|': label "a|b" and id "c"
// give "a|b|c", which splits back into "a|b" and "c".
std::string native_identifier(const std::string& label, const std::string& id) { return label + "|" + id; }

std::optional<std::pair<std::string, std::string>> split_identifier(const std::string& identifier) {
    auto bar = identifier.rfind('|');
    if (bar == std::string::npos) return std::nullopt;
    return std::pair{identifier.substr(0, bar), identifier.substr(bar + 1)};
}

bool native_notifications_enabled() { return native_flag.load(std::memory_order_acquire); }

bool install_native_notifications(const kiln::App& app) {
    // Off the main thread nothing is installed and the flag stays false.
    if (!kiln::is_main_thread()) return false;
    auto* centre = platform::notifications::NotificationCenter::default_center();
    if (!centre) return false;
    // init runs before the flag is stored, so native delivery is never chosen without a delegate
    // to take its clicks.
    init(app, *centre);
    native_flag.store(true, std::memory_order_release);
    return true;
}

void init(const kiln::App& app, platform::notifications::NotificationCenter& centre) {
    auto& delegate = delegate_slot();
    // Later calls keep the same delegate and only point it at the new application.
    if (!delegate) delegate = std::make_unique<Delegate>();
    delegate->set_app(app);
    // Capture-free: the handler looks the delegate up at each click.
    centre.set_activated_handler([](const std::string& identifier) {
        if (auto& slot = delegate_slot()) slot->activated(identifier);
    });
}

void deliver(const kiln::App& app, const std::string& title, const std::string& body, const std::string& identifier,
             GObjectPtr<GdkPixbuf> picture, std::function<void(Status)> done) {
    auto* centre = kiln::is_main_thread() ? platform::notifications::NotificationCenter::default_center() : nullptr;
    // Off the main thread, or with no server, done hears an error at once.
    if (!centre) return done(Err{std::string("no notification server")});
    platform::notifications::DeliveredNotification notification{
        app.info().product_name, app.info().identifier, title, body, identifier, std::move(picture)};
    centre->deliver(notification, std::move(done));
}

void withdraw(const std::string& identifier) {
    // Without the centre in use nothing was delivered, and asking the bus would cost a round trip.
    if (!kiln::is_main_thread() || !native_notifications_enabled()) return;
    if (auto* centre = platform::notifications::NotificationCenter::default_center())
        centre->remove_delivered(identifier);
}

void did_activate(const kiln::App& app, const std::string& identifier) {
    auto parts = split_identifier(identifier);
    if (!parts) return;
    const auto& [label, id] = *parts;
    // The id must pass validate_id before it reaches the script below; otherwise the click is
    // dropped.
    if (!notification::validate_id(id)) return;
    auto window = app.get_window(label);
    if (!window || window->destroyed()) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
    // The id holds only letters, digits, "-" and "_", so it cannot leave the quotes.
    (void)window->eval("window.__vornNotificationClick && window.__vornNotificationClick('" + id + "')");
}

}
