#pragma once
#include <chrono>

#include "app/download/download_task.h"
#include "framework/app.h"
#include "framework/window_types.h"

namespace vorn::download {

// The download hook of one window: the engine's own downloads go to the download folder under a
// free, safe name, and the user learns of the outcome through the same toasts as the page's
// downloads. Each call makes a new hook with its own registry, so build one per window.
// A response the command's road refuses is refused here too; a body the engine would decode
// itself goes to the download task instead, which checks it. A download that receives nothing
// for `idle_limit` (tests shorten it) fails and leaves no file.
kiln::DownloadHook handle_native_download(kiln::App app, std::chrono::milliseconds idle_limit = kIdleLimit);

}
