/*
 * Saves through the managed saver's function; without one, succeeds having saved nothing.
 */
#include "app/state/window_state_saver.h"

namespace vorn {

Status save_window_state(const kiln::App& app, std::uint32_t flags) {
    auto saver = app.try_state<WindowStateSaver>();
    if (!saver || !saver->save) return success();
    return saver->save(app, flags);
}

}
