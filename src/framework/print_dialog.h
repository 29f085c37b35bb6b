#pragma once
#include <memory>

#include "util/result.h"

namespace vorn::kiln {

struct WindowCore;

// Main thread: shows the print dialog for the window's page and returns at once; printing
// starts when the user confirms. A window has at most one print dialog: asking while it is
// open fails. No nested main loop runs, so commands queued meanwhile cannot stack dialogs.
Status open_print_dialog(const std::shared_ptr<WindowCore>& window);

}
