#pragma once
#include <atomic>
#include <cstdint>

#include "app/config/vorn_config.h"
#include "framework/config/framework_config.h"

namespace vorn::state {

// Managed state through which everything after start-up reads the configuration.
struct MultiWindowState {
    MultiWindowState(kiln::FrameworkConfig framework, config::VornConfig app)
        : framework_config(std::move(framework)), app_config(std::move(app)) {}

    const kiln::FrameworkConfig framework_config;
    const config::VornConfig app_config;
    // Numbers additional windows and popups together; the first number is 1.
    std::atomic<std::uint32_t> window_counter{0};

    std::uint32_t next_window_number() { return window_counter.fetch_add(1, std::memory_order_relaxed) + 1; }
};

}
