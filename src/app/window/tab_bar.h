#pragma once
#include "framework/app.h"

namespace vorn::window {
// Windows stay separate top-levels here; the tab group's "+" action is a header-bar button
// that opens an additional window.
void remember_tab_bar_app(const kiln::App& app);
void install_new_tab_action(const kiln::Window& window);
}
