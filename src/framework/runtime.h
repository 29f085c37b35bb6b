#pragma once
#include <functional>
#include <memory>

namespace vorn::kiln {

// A small pool of worker threads for the application's background tasks. Tasks may block
// (sleeps, network), so the pool grows a thread when every worker is busy. Workers own the
// queue together with the pool, so a task still asleep when the application is gone finishes
// without touching freed memory.
class Runtime {
public:
    explicit Runtime(unsigned initial_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

}
