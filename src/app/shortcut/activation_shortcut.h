#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "app/state/startup_revealed.h"
#include "framework/app.h"
#include "framework/plugins/shortcut_syntax.h"

namespace vorn::shortcut {

// The registered shortcut and when it last toggled, shared by the setup and the handler.
struct ShortcutTrigger {
    kiln::Shortcut shortcut;
    std::mutex mutex;
    std::chrono::steady_clock::time_point last;
};

// Registers the activation shortcut through the global-shortcut plugin. Every failure is one
// line on standard error; the start goes on.
void set_global_shortcut(const kiln::App& app, const std::string& text, const state::StartupRevealed& revealed);

// One press or release of `fired`: toggles the windows unless the last toggle (or the
// registration) is less than 300 ms ago. Answers whether it toggled.
bool handle_global_shortcut(const kiln::App& app, ShortcutTrigger& trigger, const std::string& fired,
                            const state::StartupRevealed& revealed);

}
