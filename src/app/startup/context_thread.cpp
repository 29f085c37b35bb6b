/*
 * Runs work on a dedicated, named pthread with a chosen stack size and waits for it, then uses
 * that to build the framework context on an 8 MiB stack. The thread swallows exceptions, so
 * build_context_on_thread tells a thrown build from a failed one by whether its optional was ever
 * filled.
 */
#include "app/startup/context_thread.h"

#include <cstring>
#include <optional>
#include <string>

namespace vorn::startup {

namespace {

struct ThreadWork {
    const char* name;
    const std::function<void()>* work;
};

void* run_work(void* data) {
    auto* thread = static_cast<ThreadWork*>(data);
    // Linux limits thread names to 16 bytes including the terminator. A longer name makes this
    // call fail, and the unchecked failure only leaves the thread's default name.
    pthread_setname_np(pthread_self(), thread->name);
    try {
        (*thread->work)();
    } catch (...) {
        // The caller finds no result and says so.
    }
    return nullptr;
}

// Owns a thread attribute for as long as it is needed.
class ThreadAttributes {
public:
    ThreadAttributes() : ready_(pthread_attr_init(&attributes_) == 0) {}
    ~ThreadAttributes() {
        if (ready_) pthread_attr_destroy(&attributes_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    bool ready() const { return ready_; }
    pthread_attr_t* get() { return &attributes_; }

private:
    pthread_attr_t attributes_;
    bool ready_;
};

}

Status run_on_own_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& work,
                         ThreadStart start) {
    ThreadAttributes attributes;
    // pthread_attr_init's documented failure is running out of memory, so ENOMEM is reported for
    // it.
    if (!attributes.ready()) return Err{std::string(std::strerror(ENOMEM))};
    if (int error = pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0)
        return Err{std::string(std::strerror(error))};
    // `data` points into this frame; the join below keeps it and `work` alive for the thread's
    // whole run.
    ThreadWork data{name, &work};
    pthread_t thread;
    if (int error = start(&thread, attributes.get(), run_work, &data); error != 0)
        return Err{std::string(std::strerror(error))};
    pthread_join(thread, nullptr);
    return success();
}

Result<kiln::Context> build_context_on_thread(ThreadStart start) {
    std::optional<Result<kiln::Context>> built;
    auto started = run_on_own_thread(
        kContextThreadName, kContextStackBytes, [&built] { built.emplace(kiln::generate_context()); }, start);
    if (!started) return Err{"unable to create thread with 8MiB stack: " + started.error()};
    const char* panicked = "the generated kiln `Context` panicked during creation";
    if (!built) return Err{std::string(panicked)};
    if (!*built) return Err{built->error() + "\n" + panicked};
    return std::move(*built).value();
}

}
