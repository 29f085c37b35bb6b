#include "app/startup/reveal.h"

#include <chrono>
#include <thread>

#include "app/window/windows.h"

namespace vorn {

void reveal_startup_window(const kiln::Window& main, const StartupRevealed& revealed) {
    if (revealed->exchange(true, std::memory_order_acq_rel)) return;
    main.app().spawn([main] {
        (void)main.show();
        apply_initial_fullscreen(main);
    });
}

void startup_reveal_fallback(const kiln::Window& main, const StartupRevealed& revealed) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    reveal_startup_window(main, revealed);
}

}
