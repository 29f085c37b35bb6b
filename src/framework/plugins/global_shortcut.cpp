/*
 * Registers system-wide key shortcuts. On X11 it grabs each key on the root window and reads key
 * events through a GDK filter; where a grab cannot be had, bind falls back to the desktop portal
 * through PortalShortcut. Presses and releases go to the handler given at creation, with the app
 * taken from a weak reference, so nothing is delivered once the app is gone. Grabs live in
 * bindings_ and portal sessions in portal_bindings_; grab_key refuses a shortcut already in either
 * list. The free functions find the plugin by its name, and bind_shortcut posts itself to the main
 * thread when called elsewhere.
 */
#include "framework/plugins/global_shortcut.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "framework/app_core.h"
#include "framework/main_thread.h"
#include "framework/plugins/plugin_registry.h"
#include "framework/plugins/shortcut_portal.h"

#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
// Xlib's macro would shadow vorn::Status below.
#undef Status

namespace vorn::kiln {

namespace {

const char* plugin_name = "global-shortcut";
constexpr unsigned relevant_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Alt and Super map to Mod1 and Mod4, the same bits relevant_modifiers keeps when a press is
// compared.
unsigned x_modifiers(uint32_t modifiers) {
    unsigned mask = 0;
    if (modifiers & Shortcut::Shift) mask |= ShiftMask;
    if (modifiers & Shortcut::Control) mask |= ControlMask;
    if (modifiers & Shortcut::Alt) mask |= Mod1Mask;
    if (modifiers & Shortcut::Super) mask |= Mod4Mask;
    return mask;
}

// The modifier bit that Num Lock sets on this server (usually Mod2).
unsigned num_lock_mask(Display* display) {
    KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    // The map has 8 modifier rows of max_keypermod keycodes each; the row holding Num Lock's
    // keycode gives the bit. With no keycode or no map, Mod2 is used.
    for (int modifier = 0; map && num_lock && modifier < 8; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
    if (map) XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

// A grab holds only for the exact modifier state, so Caps Lock and Num Lock get grabs too.
std::vector<unsigned> lock_variants(Display* display) {
    unsigned num = num_lock_mask(display);
    // Each binding takes four grabs. With Num Lock on Mod2, Control+G is grabbed with Control,
    // Control|Lock, Control|Mod2 and Control|Mod2|Lock.
    return {0, LockMask, num, num | LockMask};
}

// `pressed` records whether the last event delivered for this binding was a press, which on_key
// uses to drop the presses a held key repeats.
struct Binding {
    std::string text;
    Shortcut shortcut;
    KeyCode keycode = 0;
    unsigned mask = 0;
    bool pressed = false;
};

struct X11Root {
    GdkDisplay* gdk = nullptr;
    Display* display = nullptr;
    GdkWindow* root = nullptr;
    ::Window xroot = 0;
};

Result<X11Root> x11_root() {
    auto* gdk = gdk_display_get_default();
    // This failure is the one that lets bind try the portal.
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return Err{std::string("global shortcuts need an X11 display")};
    auto* root = gdk_get_default_root_window();
    return X11Root{gdk, GDK_DISPLAY_XDISPLAY(gdk), root, GDK_WINDOW_XID(root)};
}

void ungrab(const X11Root& x, const Binding& binding) {
    gdk_x11_display_error_trap_push(x.gdk);
    // Errors from ungrabbing are trapped and ignored, since some of the variants may never have
    // been grabbed.
    for (unsigned variant : lock_variants(x.display))
        XUngrabKey(x.display, binding.keycode, binding.mask | variant, x.xroot);
    gdk_x11_display_error_trap_pop_ignored(x.gdk);
}

class GlobalShortcutPlugin : public Plugin {
public:
    explicit GlobalShortcutPlugin(ShortcutHandler handler) : handler_(std::move(handler)) {}

    ~GlobalShortcutPlugin() override {
        // GDK belongs to the main thread; elsewhere the grabs end with the connection.
        if (!filtering_ || !is_main_thread()) return;
        auto x = x11_root();
        if (!x) return;
        gdk_window_remove_filter(x->root, &GlobalShortcutPlugin::filter, this);
        for (const auto& binding : bindings_) ungrab(*x, binding);
    }

    std::string name() const override { return plugin_name; }
    // Only a weak reference is kept, so deliver drops events once the app is gone.
    void setup(App app) override { app_ = app.core(); }

    // Grab only: unlike bind there is no portal fallback, and only the message of the grab's error
    // is passed on.
    Status add(const App& app, const std::string& text) {
        auto grabbed = grab_key(app, text);
        if (!grabbed) return Err{grabbed.error().message};
        return success();
    }

    // The grab where it can be had; else, when the display is not X11 or another program holds
    // the key, the desktop portal, whose answer comes later.
    void bind(const App& app, const std::string& text, BindDone done) {
        auto grabbed = grab_key(app, text);
        if (grabbed) return done(success());
        // The grab's reason is kept, to be reported if the portal turns out to be absent.
        auto fallback = grabbed.error().message;
        auto shortcut = parse_shortcut(text);
        if (!grabbed.error().portal_may_help || !shortcut) return done(Err{fallback});
        GErrorSlot error;
        auto connection = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!connection) return done(Err{fallback});
        // The portal identifier is numbered by how many portal bindings already exist, plus one.
        PortalShortcut::Request request{"activate-" + std::to_string(portal_bindings_.size() + 1),
                                        "Show or hide the windows", portal_trigger(*shortcut)};
        auto fired = [this, text](bool pressed) { deliver(text, pressed); };
        // `done` runs once, either right away above or later from the portal's answer; a no_portal
        // answer reports the grab's reason rather than the portal's.
        auto answered = [done, fallback](PortalOutcome outcome) {
            if (outcome.answer == PortalAnswer::bound) return done(success());
            done(Err{outcome.answer == PortalAnswer::no_portal ? fallback : outcome.reason});
        };
        // The shared session is held here; erasing the entry in remove is all that removing a
        // portal binding does.
        portal_bindings_.push_back({text, *shortcut, PortalShortcut::bind(connection.get(), request, fired, answered)});
    }

    Status remove(const std::string& text) {
        // Text that does not parse fails here, before either list is searched.
        TRY(shortcut, parse_shortcut(text));
        auto portal = std::find_if(portal_bindings_.begin(), portal_bindings_.end(),
                                   [&](const PortalBinding& binding) { return binding.shortcut == *shortcut; });
        if (portal != portal_bindings_.end()) {
            portal_bindings_.erase(portal);
            return success();
        }
        auto it = find(*shortcut);
        if (it == bindings_.end()) return Err{"the shortcut `" + text + "` is not registered"};
        // If the display cannot be reached, the binding is still forgotten and success is
        // answered.
        if (auto x = x11_root()) ungrab(*x, *it);
        bindings_.erase(it);
        return success();
    }

private:
    struct GrabError {
        std::string message;
        bool portal_may_help = false;  // no X11 display, or another program holds the key
    };

    Result<Unit, GrabError> grab_key(const App& app, const std::string& text) {
        // app_ is refreshed here as well, so deliver has an app even when setup ran with another.
        app_ = app.core();
        auto shortcut = parse_shortcut(text);
        if (!shortcut) return Err{GrabError{shortcut.error()}};
        // Duplicates are found by comparing parsed shortcuts, not their text.
        if (find(*shortcut) != bindings_.end() || portal_bound(*shortcut))
            return Err{GrabError{"the shortcut `" + text + "` is registered already"}};
        auto x = x11_root();
        if (!x) return Err{GrabError{x.error(), true}};
        Binding binding{text, *shortcut, XKeysymToKeycode(x->display, shortcut->keysym),
                        x_modifiers(shortcut->modifiers)};
        // Keycode 0 means the keysym is on no key of the current keymap.
        if (binding.keycode == 0) return Err{GrabError{"the key of `" + text + "` is not on this keyboard"}};
        if (!grab(*x, binding)) return Err{GrabError{"the shortcut `" + text + "` is taken by another program", true}};
        // The filter is added once, on the first grab that succeeds, and the destructor removes it
        // only if it was added.
        if (!filtering_) {
            gdk_window_add_filter(x->root, &GlobalShortcutPlugin::filter, this);
            filtering_ = true;
        }
        bindings_.push_back(std::move(binding));
        return Unit{};
    }

    struct PortalBinding {
        std::string text;
        Shortcut shortcut;
        std::shared_ptr<PortalShortcut> session;
    };

    bool portal_bound(const Shortcut& shortcut) const {
        return std::any_of(portal_bindings_.begin(), portal_bindings_.end(),
                           [&](const PortalBinding& binding) { return binding.shortcut == shortcut; });
    }

    void deliver(const std::string& text, bool pressed) {
        auto core = app_.lock();
        if (core && handler_) handler_(App(core), text, pressed);
    }

    std::vector<Binding>::iterator find(const Shortcut& shortcut) {
        return std::find_if(bindings_.begin(), bindings_.end(),
                            [&](const Binding& binding) { return binding.shortcut == shortcut; });
    }

    static bool grab(const X11Root& x, const Binding& binding) {
        gdk_x11_display_error_trap_push(x.gdk);
        for (unsigned variant : lock_variants(x.display))
            XGrabKey(x.display, binding.keycode, binding.mask | variant, x.xroot, False, GrabModeAsync, GrabModeAsync);
        // The pop waits for the server, so a grab refused with BadAccess shows here.
        if (gdk_x11_display_error_trap_pop(x.gdk) == 0) return true;
        // Some of the variants may have been granted before one was refused, so all of them are
        // released.
        ungrab(x, binding);
        return false;
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
        auto* plugin = static_cast<GlobalShortcutPlugin*>(self);
        // GDK_FILTER_REMOVE consumes the event, so GDK does not handle a key the plugin acted on.
        return plugin->on_key(event->xkey, event->type == KeyPress) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }

    // While the grab is active every key event comes here: the release of a bound key counts
    // whatever modifiers are still down, and the presses a held key repeats are dropped.
    bool on_key(const XKeyEvent& event, bool press) {
        // The first binding with this keycode that fits decides. A press must match the modifiers
        // exactly, after the lock bits are masked out; a release is matched by keycode alone.
        std::optional<std::string> fired;
        for (auto& binding : bindings_) {
            if (binding.keycode != event.keycode) continue;
            if (press && (event.state & relevant_modifiers) != binding.mask) continue;
            // A repeated press, or a release with no press before it, is consumed without being
            // delivered.
            if (press == binding.pressed) return true;
            binding.pressed = press;
            fired = binding.text;
            break;
        }
        // Keys that no binding claims go on to GDK.
        if (!fired) return false;
        deliver(*fired, press);
        return true;
    }

    ShortcutHandler handler_;
    std::weak_ptr<AppCore> app_;
    std::vector<Binding> bindings_;
    std::vector<PortalBinding> portal_bindings_;
    bool filtering_ = false;
};

Result<GlobalShortcutPlugin*> registered(const App& app) {
    // The plugin is looked up by the name it registered under and cast to this class.
    auto* plugin = find_plugin_as<GlobalShortcutPlugin>(app, plugin_name);
    if (!plugin) return Err{std::string("the global-shortcut plugin is not registered")};
    return plugin;
}

}

std::unique_ptr<Plugin> make_global_shortcut_plugin(ShortcutHandler handler) {
    return std::make_unique<GlobalShortcutPlugin>(std::move(handler));
}

Status register_shortcut(const App& app, const std::string& text) {
    // A grab only, answered before the call returns.
    return on_main_thread_only<Status>("Registering a shortcut", [&]() -> Status {
        TRY(plugin, registered(app));
        return (*plugin)->add(app, text);
    });
}

void bind_shortcut(const App& app, const std::string& text, BindDone done) {
    // app, text and done are copied into the task, so it can run later on the main thread once
    // this call has returned.
    auto work = [app, text, done = std::move(done)] {
        auto plugin = registered(app);
        if (!plugin) return done(Err{plugin.error()});
        (*plugin)->bind(app, text, done);
    };
    if (is_main_thread()) return work();
    // Off the main thread, `done` runs from the posted task rather than within this call.
    post_to_main(std::move(work));
}

Status unregister_shortcut(const App& app, const std::string& text) {
    // Whether the shortcut was bound by a grab or through the portal, remove finds it by its
    // parsed form.
    return on_main_thread_only<Status>("Removing a shortcut", [&]() -> Status {
        TRY(plugin, registered(app));
        return (*plugin)->remove(text);
    });
}

}
