/*
 * Shows the main window once at startup, after a page load or a 3-second timer, whichever comes
 * first; the shared flag's exchange lets only the first caller post the show.
 */
#include "app/startup/reveal.h"

#include "app/window/windows.h"
#include "framework/main_thread.h"

namespace vorn::startup {

void reveal_startup_window(const kiln::Window& main, const state::StartupRevealed& revealed) {
    if (revealed->exchange(true, std::memory_order_acq_rel)) return;
    kiln::post_to_main([main] {
        (void)main.show();
        window::apply_initial_fullscreen(main);
    });
}

void schedule_startup_reveal_fallback(const kiln::Window& main, const state::StartupRevealed& revealed) {
    kiln::after_ms(3000, [main, revealed] { reveal_startup_window(main, revealed); });
}

}
