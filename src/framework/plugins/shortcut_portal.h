#pragma once
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/plugins/shortcut_syntax.h"
#include "util/result.h"

namespace vorn::kiln {

// The shortcut in the portal's trigger syntax: modifiers SHIFT, CTRL, ALT, LOGO, then the key's
// keysym name ("CTRL+ALT+k").
std::string portal_trigger(const Shortcut& shortcut);

// What the portal's answer to a bind means for the user.
enum class PortalAnswer { bound, no_portal, refused };
struct PortalOutcome {
    PortalAnswer answer;
    std::string reason;  // empty when bound
};

// One shortcut bound through the desktop's GlobalShortcuts portal, where no program may grab
// keys itself. The portal session lives as long as this object; the desktop asks the user to
// confirm or change the trigger, so the outcome arrives later, on the main loop.
class PortalShortcut {
public:
    using Fired = std::function<void(bool pressed)>;
    using Done = std::function<void(PortalOutcome)>;

    struct Request {
        std::string id;
        std::string description;
        std::string trigger;
    };

    // Starts the session and the bind on `connection`; `done` runs once, `fired` on every
    // Activated (pressed) and Deactivated (released) of the bound shortcut.
    static std::shared_ptr<PortalShortcut> bind(GDBusConnection* connection, Request request, Fired fired, Done done);
    ~PortalShortcut();
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

    struct State;

private:
    explicit PortalShortcut(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}
