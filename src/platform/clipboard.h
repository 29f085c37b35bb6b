#pragma once
#include <string>

namespace vorn::platform {

// Puts `text` on the desktop clipboard (the one Ctrl+V pastes). Main thread.
void copy_to_clipboard(const std::string& text);

}
