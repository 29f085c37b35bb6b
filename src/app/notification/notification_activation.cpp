#include "app/notification/notification_activation.h"

#include <atomic>
#include <memory>

#include "app/notification/native_delivery.h"
#include "app/notification/notification_commands.h"
#include "framework/main_thread.h"

namespace vorn::notification {

namespace {

std::atomic<bool> native_flag{false};

// Routes the centre's clicks to the application, which it holds weakly so that the centre's
// handler cannot keep it alive.
class ClickRouter {
public:
    void set_app(const kiln::App& app) { app_ = app.core(); }
    void clicked(const std::string& identifier) const {
        if (auto core = app_.lock()) did_activate(kiln::App(core), identifier);
    }

private:
    std::weak_ptr<kiln::AppCore> app_;
};

// The main thread's router, kept for the process.
std::unique_ptr<ClickRouter>& router_slot() {
    static std::unique_ptr<ClickRouter> slot;
    return slot;
}

}

bool native_notifications_enabled() { return native_flag.load(std::memory_order_acquire); }

bool install_native_notifications(const kiln::App& app) {
    if (!kiln::is_main_thread()) return false;
    auto* centre = platform::notifications::NotificationCenter::default_center();
    if (!centre) return false;
    init(app, *centre);
    native_flag.store(true, std::memory_order_release);
    return true;
}

void init(const kiln::App& app, platform::notifications::NotificationCenter& centre) {
    auto& router = router_slot();
    if (!router) router = std::make_unique<ClickRouter>();
    router->set_app(app);
    centre.set_activated_handler([](const std::string& identifier) {
        if (auto& slot = router_slot()) slot->clicked(identifier);
    });
}

void did_activate(const kiln::App& app, const std::string& identifier) {
    auto parts = split_identifier(identifier);
    if (!parts) return;
    const auto& [label, id] = *parts;
    if (!notification::validate_id(id)) return;
    auto window = app.get_window(label);
    if (!window || window->destroyed()) return;
    // A click on the notification is the user's own request, as a dock's activation is.
    (void)window->unminimize();
    (void)window->show();
    (void)window->bring_forward();
    // The id holds only letters, digits, "-" and "_", so it cannot leave the quotes.
    (void)window->eval("window.__vornNotificationClick && window.__vornNotificationClick('" + id + "')");
}

}
