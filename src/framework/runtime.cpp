/*
 * Runs queued tasks on detached worker threads. Workers are started lazily, up to the limit, and
 * share the Queue through a shared_ptr, so a worker still running after the Runtime is gone keeps
 * the queue alive. spawn pushes a task under the mutex and wakes one worker. Each worker pops and
 * runs tasks outside the lock and signals `drained` once nothing is running or waiting. The
 * destructor only sets `stopping`; workers then exit without running tasks still queued, so
 * finish_queued has to come first for those tasks to run.
 */
#include "framework/runtime.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/log.h"

namespace vorn::kiln {

namespace {
// A task that throws loses its own work only; the worker goes on.
void run_guarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& error) {
        log_line(std::string("A background task failed: ") + error.what());
    } catch (...) {
        log_line("A background task failed");
    }
}
}

struct Runtime::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<std::function<void()>> tasks;
    unsigned workers = 0;
    unsigned idle = 0;
    unsigned running = 0;
    bool stopping = false;

    static void work(const std::shared_ptr<Queue>& queue) {
        std::unique_lock lock(queue->mutex);
        for (;;) {
            // Counted idle while waiting, so spawn can tell whether a waiting worker will take a
            // new task.
            ++queue->idle;
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
            --queue->idle;
            // Checked before taking a task: once stopping, tasks left in the queue are never run.
            if (queue->stopping) return;
            auto task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
            ++queue->running;
            lock.unlock();
            run_guarded(task);
            task = nullptr;  // its captures go before the next wait
            lock.lock();
            --queue->running;
            // Only the last running task with an empty queue wakes finish_queued.
            if (queue->running == 0 && queue->tasks.empty()) queue->drained.notify_all();
        }
    }

    // Called with the lock held. Workers are detached: at exit one may still be in a task.
    bool start_worker(const std::shared_ptr<Queue>& self) {
        try {
            std::thread([self] { work(self); }).detach();
        } catch (const std::system_error&) {
            return false;  // the system refused a thread: the ones we have carry on
        }
        ++workers;
        return true;
    }
};

Runtime::Runtime(unsigned workers, size_t queue_limit)
    : queue_(std::make_shared<Queue>()), worker_limit_(workers == 0 ? 1 : workers), queue_limit_(queue_limit) {}

Runtime::~Runtime() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    // Notified after the lock is released, so woken workers do not block on it at once.
    queue_->wake.notify_all();
}

bool Runtime::finish_queued(std::chrono::milliseconds limit) {
    std::unique_lock lock(queue_->mutex);
    const bool finished = queue_->drained.wait_for(lock, limit,
                                                   [&] { return queue_->running == 0 && queue_->tasks.empty(); });
    if (!finished)
        log_line("Quitting without " + std::to_string(queue_->running + queue_->tasks.size()) +
                 " background tasks, still unfinished after " + std::to_string(limit.count()) + " ms");
    return finished;
}

Status Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(queue_->mutex);
    if (queue_->tasks.size() >= queue_limit_)
        return Err{std::string("Cannot queue the task: too many tasks are waiting")};
    // More tasks waiting than idle workers can take: with 1 idle and 1 task already waiting, this
    // task needs a new worker; with 2 idle, it does not.
    const bool needs_worker = queue_->idle <= queue_->tasks.size() && queue_->workers < worker_limit_;
    // A failed start matters only when there is no worker at all; otherwise the task waits for an
    // existing one.
    if (needs_worker && !queue_->start_worker(queue_) && queue_->workers == 0)
        return Err{std::string("Cannot queue the task: no worker thread could be started")};
    queue_->tasks.push_back(std::move(task));
    queue_->wake.notify_one();
    return success();
}

}
