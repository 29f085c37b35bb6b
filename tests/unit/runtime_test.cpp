// The runtime's pool: a fixed number of workers however many tasks arrive, a bounded queue, and
// a refusal instead of a crash when a task cannot be queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "framework/runtime.h"

using vorn::kiln::Runtime;

namespace {
// Each thread of the process appears as one entry under /proc/self/task, so this count includes
// the main thread and any other thread alive at the time.
int thread_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The count once the workers of an earlier pool have left.
int settled_thread_count() {
    // The workers of a Runtime destroyed in an earlier test may still be exiting. This polls for
    // up to 5 s until only one thread is left. If another thread stays, the higher count is
    // returned at the deadline, and the tests only compare against that baseline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (thread_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return thread_count();
}

// Tasks that block until released, so the test decides when the pool is busy.
class Gate {
public:
    // The count goes up and is announced before the task blocks, so wait_for_waiting can see that
    // a worker is now occupied. Both conditions share one condition variable, which is why
    // notify_all is used.
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // This gives up after 5 s and returns false, so a task that never starts fails the test
    // instead of hanging it.
    bool wait_for_waiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};
}

TEST(Runtime, ABurstRunsOnTheFixedWorkersAndOverflowIsRefused) {
    Gate gate;
    std::atomic<int> done{0};
    const int before = settled_thread_count();
    {
        // Three tasks block on the gate and the next 50 are still accepted, while a 51st is
        // refused. In this test the arguments therefore act as three workers and room for 50
        // waiting tasks.
        Runtime runtime(3, 50);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(runtime
                            .spawn([&] {
                                gate.wait();
                                ++done;
                            })
                            .ok());
        // Waiting until all three workers are blocked ensures the 50 tasks that follow sit in the
        // queue, not on an idle worker, so the next spawn is refused every time.
        ASSERT_TRUE(gate.wait_for_waiting(3));
        // Every worker is busy: further tasks wait in the queue, and no thread is added for them.
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(runtime.spawn([&] { ++done; }).ok());
        EXPECT_EQ(thread_count(), before + 3);
        auto refused = runtime.spawn([&] { ++done; });
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "Cannot queue the task: too many tasks are waiting");

        gate.open();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // 53 is the 3 gated tasks plus the 50 queued ones, because the refused task never runs.
        while (done < 53 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(done, 53);
        EXPECT_TRUE(runtime.spawn([&] { ++done; }).ok());  // room again
    }
}

TEST(Runtime, ManyShortTasksNeverStartMoreThanTheLimit) {
    const int before = settled_thread_count();
    // A queue limit of 10000 leaves room for all 5000 tasks at once, so no spawn is refused and
    // only the thread count is tested.
    Runtime runtime(4, 10000);
    std::atomic<int> done{0};
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(runtime.spawn([&] { ++done; }).ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done < 5000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(done, 5000);
    EXPECT_LE(thread_count(), before + 4);
}

TEST(Runtime, AtQuitTheQueuedTasksFinishBeforeItReturns) {
    Gate gate;
    std::atomic<int> done{0};
    Runtime runtime(2, 100);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(runtime
                        .spawn([&] {
                            gate.wait();
                            ++done;
                        })
                        .ok());
    ASSERT_TRUE(gate.wait_for_waiting(2));
    // Queued behind two busy workers, and not started when the quit comes.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(runtime.spawn([&] { ++done; }).ok());
    // finish_queued blocks the calling thread, so the gate has to be opened from another thread
    // while it waits.
    std::thread opener([&] { gate.open(); });
    EXPECT_TRUE(runtime.finish_queued(std::chrono::seconds(10)));
    // 22 is the 2 gated tasks plus the 20 queued behind them, all done before finish_queued
    // returned.
    EXPECT_EQ(done, 22);
    opener.join();
    // With nothing running or queued, even a zero wait succeeds.
    EXPECT_TRUE(runtime.finish_queued(std::chrono::milliseconds(0)));  // nothing left: at once
}

TEST(Runtime, AtQuitATaskThatOutlastsTheLimitIsLeftAndSaidSo) {
    Gate gate;
    std::atomic<int> done{0};
    Runtime runtime(1, 100);
    ASSERT_TRUE(runtime
                    .spawn([&] {
                        gate.wait();
                        ++done;
                    })
                    .ok());
    ASSERT_TRUE(runtime.spawn([&] { ++done; }).ok());
    ASSERT_TRUE(gate.wait_for_waiting(1));
    testing::internal::CaptureStderr();
    // The one worker is blocked and one task is queued. The message counts both as 2 unfinished
    // tasks, and finish_queued returns false without running either. Once the gate opens, a second
    // call finishes both.
    EXPECT_FALSE(runtime.finish_queued(std::chrono::milliseconds(50)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Vorn] Quitting without 2 background tasks, still unfinished after 50 ms\n");
    EXPECT_EQ(done, 0);
    gate.open();
    EXPECT_TRUE(runtime.finish_queued(std::chrono::seconds(10)));
    EXPECT_EQ(done, 2);
}
