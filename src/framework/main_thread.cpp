/*
 * Records which thread runs the GTK main loop and queues closures onto that loop, at once or after
 * a delay. Each closure is moved to the heap, run once by run_once, and freed by free_work when
 * its source goes.
 */
#include "framework/main_thread.h"

#include <atomic>
#include <exception>
#include <thread>

#include "util/log.h"

namespace vorn::kiln {
namespace {
std::atomic<std::thread::id> main_thread_id{};

using Work = std::function<void()>;

// Exceptions stop here because they cannot unwind through GLib's C dispatch; the source is removed
// after one run whatever happens.
gboolean run_once(gpointer data) {
    try {
        (*static_cast<Work*>(data))();
    } catch (const std::exception& error) {
        log_line(std::string("A main-loop task failed: ") + error.what());
    } catch (...) {
        log_line("A main-loop task failed");
    }
    return G_SOURCE_REMOVE;
}

// Frees the work when its source goes: after it ran, or unrun when the loop's context is torn down.
void free_work(gpointer data) { delete static_cast<Work*>(data); }
}

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(Work work, int priority) {
    g_idle_add_full(priority, run_once, new Work(std::move(work)), free_work);
}

void after_ms(unsigned delay_ms, Work work) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run_once, new Work(std::move(work)), free_work);
}

std::string off_main_thread(const std::string& what) { return what + " must be called on the main thread"; }

}
