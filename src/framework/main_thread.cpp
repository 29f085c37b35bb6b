#include "framework/main_thread.h"

#include <atomic>
#include <memory>
#include <thread>

namespace vorn::kiln {
namespace {
std::atomic<std::thread::id> main_thread_id{};

gboolean run_once(gpointer data) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
    (*work)();
    return G_SOURCE_REMOVE;
}
}

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool is_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> work) {
    // Always through the loop, also from the main thread itself: callers rely on the work
    // running after they return.
    auto* boxed = new std::function<void()>(std::move(work));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, boxed, nullptr);
}

void after_ms(unsigned delay_ms, std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    g_timeout_add(delay_ms, run_once, boxed);
}

}
