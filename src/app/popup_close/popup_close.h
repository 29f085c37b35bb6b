#pragma once
#include "framework/app.h"

namespace vorn::popup_close {
// A popup whose page calls window.close() is hidden at once and closed a second later.
void install_popup_close(const kiln::App& app, const kiln::Window& popup);
}
