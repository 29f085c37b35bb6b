/*
 * Saves window state through whatever saver the app manages; a missing or empty saver counts as
 * success.
 */
#include "app/invoke/window_state_save.h"

namespace vorn::invoke {

Status save_window_state(const kiln::App& app, std::uint32_t flags) {
    auto saver = app.try_state<WindowStateSaver>();
    if (!saver || !saver->save) return success();
    return saver->save(app, flags);
}

}
