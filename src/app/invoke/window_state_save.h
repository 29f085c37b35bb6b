#pragma once
#include <cstdint>
#include <functional>

#include "framework/app.h"
#include "util/result.h"

namespace vorn::invoke {

// The window-state plugin's state flags.
namespace state_flags {
inline constexpr std::uint32_t size = 1;
inline constexpr std::uint32_t position = 2;
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t visible = 8;
inline constexpr std::uint32_t decorations = 16;
inline constexpr std::uint32_t fullscreen = 32;
}

// How the window-state plugin saves the windows it tracks; start-up places it under management.
struct WindowStateSaver {
    std::function<Status(const kiln::App&, std::uint32_t flags)> save;
};

// Saves through the managed saver; does nothing without one.
Status save_window_state(const kiln::App& app, std::uint32_t flags);

}
