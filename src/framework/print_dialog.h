#pragma once
#include <memory>

#include "util/result.h"

typedef struct _WebKitPrintOperation WebKitPrintOperation;

namespace vorn::kiln {

struct WindowCore;

// Main thread: shows the print dialog for the window's page and returns at once; printing
// starts when the user confirms. A window has at most one print dialog: asking while it is
// open fails. No nested main loop runs, so commands queued meanwhile cannot stack dialogs.
// The dialog is modal to its window alone. `operation` is the page's own request (for the
// frame that asked); without one the whole page prints.
Status open_print_dialog(const std::shared_ptr<WindowCore>& window, WebKitPrintOperation* operation = nullptr);

}
