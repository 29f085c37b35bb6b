#pragma once
#include <webkit2/webkit2.h>

#include "app/recovery/reload_limit.h"
#include "framework/window.h"

namespace vorn::recovery {

// The web-content-terminated hook: reloads the window's page unless two automatic reloads
// already happened in the last minute (counted for the whole application). Main thread.
void on_web_process_terminated(kiln::Window window, WebKitWebProcessTerminationReason reason);

// The same with a limit of the caller's.
void recover_web_process(ReloadLimit& limit, const kiln::Window& window);

}
