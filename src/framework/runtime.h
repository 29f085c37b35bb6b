#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "util/result.h"

namespace vorn::kiln {

// The one pool of worker threads, with a bounded queue, for the application's blocking work
// (files, key operations, sign-in checks); results go back to the main loop (App::run_task). Nothing that waits long belongs here (transfers, timers): a page can queue thousands
// of calls, and the pool must neither grow with them nor stall. Workers are started as work
// arrives, up to the limit, and own the queue together with the pool, so a task still running
// when the application is gone finishes without touching freed memory.
class Runtime {
public:
    static constexpr unsigned default_workers = 4;
    static constexpr size_t default_queue_limit = 4096;

    explicit Runtime(unsigned workers = default_workers, size_t queue_limit = default_queue_limit);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Queues `task`; an error, and the task dropped, when the queue is full or no worker can
    // be started.
    Status spawn(std::function<void()> task);

    unsigned worker_limit() const { return worker_limit_; }

    // At quit: waits until the tasks already queued, and those running, have finished, or until
    // `limit` has passed; true when all finished. Tasks queued meanwhile are waited for too. The
    // caller is the main thread after its loop has ended: a task whose result is posted back to
    // the loop is not waited for beyond its own work.
    bool finish_queued(std::chrono::milliseconds limit);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
    unsigned worker_limit_;
    size_t queue_limit_;
};

}
