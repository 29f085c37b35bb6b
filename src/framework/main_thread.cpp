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
    auto* boxed = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_once, boxed, nullptr);
}

void after_ms(unsigned delay_ms, std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    g_timeout_add(delay_ms, run_once, boxed);
}

}
