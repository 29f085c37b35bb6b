#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

#include "framework/context/context.h"
#include "util/result.h"

namespace vorn::startup {

// How a thread is started: pthread_create, or a stand-in in tests.
using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "create-context";

// Runs `work` on a thread of its own, named `name` and with a stack of `stack_bytes`, and waits
// for it to end. Fails only when the thread cannot start, with the system's reason. Nothing
// `work` throws leaves its thread.
Status run_on_own_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& work,
                         ThreadStart start = pthread_create);

// Builds the application context on its own thread with an 8 MiB stack. The error is the report
// to stop the start with.
Result<kiln::Context> build_context_on_thread(ThreadStart start = pthread_create);

}
