#pragma once
#include <glib.h>

#include <functional>
#include <future>
#include <optional>
#include <type_traits>

namespace vorn::kiln {

// The thread that runs the GTK main loop; recorded once by the application at start.
void mark_main_thread();
bool is_main_thread();

// Queues `work` on the main loop and returns at once.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and waits for its result (directly when already there).
template <typename F>
auto call_on_main(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (is_main_thread()) return work();
    std::promise<R> promise;
    auto future = promise.get_future();
    post_to_main([&] {
        if constexpr (std::is_void_v<R>) {
            work();
            promise.set_value();
        } else {
            promise.set_value(work());
        }
    });
    return future.get();
}

// Runs `delay_ms` later on the main loop.
void after_ms(unsigned delay_ms, std::function<void()> work);

}
