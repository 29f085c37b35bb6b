#include "framework/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vorn::kiln {

struct Runtime::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    unsigned idle = 0;
    bool stopping = false;

    static void work(const std::shared_ptr<Queue>& queue) {
        std::unique_lock lock(queue->mutex);
        for (;;) {
            ++queue->idle;
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
            --queue->idle;
            if (queue->stopping) return;
            auto task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    void start_worker(const std::shared_ptr<Queue>& self) {
        // Workers are detached: at exit one may be asleep in a long task.
        std::thread([self] { work(self); }).detach();
    }
};

Runtime::Runtime(unsigned initial_threads) : queue_(std::make_shared<Queue>()) {
    for (unsigned i = 0; i < initial_threads; ++i) queue_->start_worker(queue_);
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_all();
}

void Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
    if (queue_->idle == 0) queue_->start_worker(queue_);
    queue_->wake.notify_one();
}

}
