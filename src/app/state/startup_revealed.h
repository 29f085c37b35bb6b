#pragma once
#include <atomic>
#include <memory>

namespace vorn::state {
// Set once the main window has been revealed or handled by the user; never reset. Every
// holder shares the one flag.
using StartupRevealed = std::shared_ptr<std::atomic<bool>>;
inline StartupRevealed make_startup_revealed() { return std::make_shared<std::atomic<bool>>(false); }
}
