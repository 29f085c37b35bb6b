#pragma once
#include "framework/app.h"
#include "framework/window_types.h"

namespace vorn::download {

// The download hook of one window: the engine's own downloads go to the download folder under a
// free, safe name, and the user learns of the outcome through the same toasts as the page's
// downloads. Each call makes a new hook with its own registry, so build one per window.
kiln::DownloadHook handle_native_download(kiln::App app);

}
