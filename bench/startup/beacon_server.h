#pragma once
#include <libsoup/soup.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "page_assets.h"

// Serves the bench page from 127.0.0.1 on its own thread and notes, per run, when the page was
// first asked for and when its load event was reported.
namespace vorn::bench {

using Clock = std::chrono::steady_clock;

struct RunTimes {
    std::optional<Clock::time_point> first_request;
    std::optional<Clock::time_point> loaded;
};

class BeaconServer {
public:
    explicit BeaconServer(PageAssets assets);
    ~BeaconServer();
    BeaconServer(const BeaconServer&) = delete;
    BeaconServer& operator=(const BeaconServer&) = delete;

    // The page address for run `run`; the run number travels in the query. `frames` picks the
    // page of 50 frames instead of the main page.
    std::string page_url(int run, bool frames = false) const;
    RunTimes times(int run) const;
    // Waits until run `run` reported its load, `alive` turns false, or `timeout` passes.
    template <typename Alive>
    bool wait_loaded(int run, std::chrono::milliseconds timeout, Alive alive);
    size_t page_bytes() const;

private:
    static void on_request(SoupServer*, SoupServerMessage*, const char*, GHashTable*, gpointer);
    void handle(SoupServerMessage* message, const std::string& path, GHashTable* query);

    PageAssets assets_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    SoupServer* server_ = nullptr;
    std::thread thread_;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, RunTimes> runs_;
};

template <typename Alive>
bool BeaconServer::wait_loaded(int run, std::chrono::milliseconds timeout, Alive alive) {
    auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (!runs_[run].loaded) {
        if (Clock::now() > deadline) return false;
        lock.unlock();
        bool running = alive();
        lock.lock();
        if (!running) return runs_[run].loaded.has_value();
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

}
