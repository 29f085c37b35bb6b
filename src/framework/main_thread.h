#pragma once
#include <glib.h>

#include <functional>
#include <string>

#include "util/result.h"

namespace vorn::kiln {

// Work moves between threads one way only: the main loop runs commands and everything that
// touches GTK or WebKit; blocking work goes to the runtime's pool (App::run_task) and its
// completion is posted back here. No thread ever waits for the main loop.

// The thread that runs the GTK main loop; recorded once by the application at start.
void mark_main_thread();
bool is_main_thread();

// Queues `work` on the main loop and returns at once, also from the main thread itself (callers
// rely on the work running after they return). Work the loop never reaches is freed with its
// source. A lower `priority` (G_PRIORITY_DEFAULT_IDLE) lets the loop first handle what is ready.
void post_to_main(std::function<void()> work, int priority = G_PRIORITY_DEFAULT);

// Runs `delay_ms` later on the main loop.
void after_ms(unsigned delay_ms, std::function<void()> work);

// The error of a main-thread operation called from another thread: it is refused rather than
// waited for.
std::string off_main_thread(const std::string& what);

// Runs `work` when called on the main thread; elsewhere refuses with off_main_thread(what).
template <typename R, typename F>
R on_main_thread_only(const std::string& what, F&& work) {
    if (!is_main_thread()) return Err{off_main_thread(what)};
    return work();
}

}
