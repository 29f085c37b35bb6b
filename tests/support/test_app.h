#pragma once
// The application's pool for tests that need one without windows.
#include <memory>

#include "framework/app.h"
#include "framework/app_core.h"
#include "framework/main_thread.h"

namespace vorn::test {

// The runtime's pool as the application has it (four workers), without windows.
// The calling thread is taken for the main thread.
inline kiln::App test_app() {
    kiln::mark_main_thread();
    static const auto core = std::make_shared<kiln::AppCore>();
    return kiln::App(core);
}

}
