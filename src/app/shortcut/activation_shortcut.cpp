/*
 * Registers the configured activation shortcut with the global-shortcut plugin and turns its
 * firings into window toggles. One shared ShortcutTrigger holds the parsed shortcut and the time
 * of the last toggle. Setup stamps that time, so firings within 300 ms of registration are
 * ignored, and the handler checks every later firing against it under the mutex.
 */
#include "app/shortcut/activation_shortcut.h"

#include "app/tray/window_toggle.h"
#include "framework/plugins/global_shortcut.h"
#include "framework/plugins/plugin_registry.h"
#include "util/log.h"

namespace vorn::shortcut {

namespace {

constexpr auto kQuietTime = std::chrono::milliseconds(300);

}

bool handle_global_shortcut(const kiln::App& app, ShortcutTrigger& trigger, const std::string& fired,
                            const state::StartupRevealed& revealed) {
    {
        std::lock_guard lock(trigger.mutex);
        auto now = std::chrono::steady_clock::now();
        // The time is stamped before the shortcut is matched, so any firing restarts the 300 ms
        // quiet time. A press and its release arriving together toggle only once.
        if (now - trigger.last < kQuietTime) return false;
        trigger.last = now;
    }
    auto shortcut = kiln::parse_shortcut(fired);
    if (!shortcut || !(*shortcut == trigger.shortcut)) return false;
    // Setting the flag makes a pending startup reveal return without showing windows the user has
    // just toggled.
    revealed->store(true, std::memory_order_release);
    tray::toggle_windows(app);
    return true;
}

void set_global_shortcut(const kiln::App& app, const std::string& text, const state::StartupRevealed& revealed) {
    // An empty text registers nothing and logs nothing.
    if (text.empty()) return;
    auto shortcut = kiln::parse_shortcut(text);
    if (!shortcut) {
        log_line("Invalid activation shortcut '" + text + "': " + shortcut.error());
        return;
    }
    auto trigger = std::make_shared<ShortcutTrigger>();
    trigger->shortcut = *shortcut;
    trigger->last = std::chrono::steady_clock::now();
    auto plugin = kiln::make_global_shortcut_plugin([trigger, revealed](kiln::App app, const std::string& fired, bool) {
        handle_global_shortcut(app, *trigger, fired, revealed);
    });
    if (auto added = kiln::add_plugin(app, std::move(plugin)); !added) {
        log_line("Failed to register global shortcut plugin '" + text + "': " + added.error() +
                 "; continuing without it.");
        return;
    }
    // The binding reports its outcome later through this callback, so a failure can only be
    // logged.
    kiln::bind_shortcut(app, text, [text](Status bound) {
        if (!bound) log_line("Failed to bind global shortcut '" + text + "': " + bound.error());
    });
}

}
