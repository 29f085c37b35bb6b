#pragma once
#include <cstdint>
#include <functional>

#include "framework/app.h"
#include "framework/plugins/window_state_file.h"
#include "util/result.h"

namespace vorn::state {

// How the window-state plugin saves the windows it tracks; start-up places it under management.
struct WindowStateSaver {
    std::function<Status(const kiln::App&, std::uint32_t flags)> save;
};

// Saves through the managed saver; does nothing without one.
inline Status save_window_state(const kiln::App& app, std::uint32_t flags) {
    auto saver = app.try_state<WindowStateSaver>();
    if (!saver || !saver->save) return success();
    return saver->save(app, flags);
}

// What quitting saves: size, position, maximized, visibility and decorations, and fullscreen
// too when the first window asks for it.
constexpr std::uint32_t quit_state_flags(bool fullscreen_wish) {
    using kiln::StateFlags;
    std::uint32_t flags = StateFlags::size | StateFlags::position | StateFlags::maximized | StateFlags::visible |
                          StateFlags::decorations;
    return fullscreen_wish ? flags | StateFlags::fullscreen : flags;
}

// What start-up restores: only fullscreen when the first window asks for it (its size and place
// come from fullscreen), else everything but visibility and fullscreen.
constexpr std::uint32_t startup_state_flags(bool fullscreen_wish) {
    using kiln::StateFlags;
    if (fullscreen_wish) return StateFlags::fullscreen;
    return StateFlags::size | StateFlags::position | StateFlags::maximized | StateFlags::decorations;
}

}
