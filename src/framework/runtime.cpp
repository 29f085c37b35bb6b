#include "framework/runtime.h"

namespace vorn::kiln {

Runtime::Runtime(unsigned initial_threads) {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < initial_threads; ++i) threads_.emplace_back([this] { work(); });
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        // Workers may be asleep in long tasks at exit; they are not waited for.
        thread.detach();
    }
}

void Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ == 0) threads_.emplace_back([this] { work(); });
    wake_.notify_one();
}

void Runtime::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}
