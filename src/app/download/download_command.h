#pragma once
#include <functional>

#include "app/download/download_params.h"
#include "framework/app.h"
#include "framework/window.h"
#include "util/result.h"

namespace vorn::invoke {

// The download task for the calling window: the preparation runs on the calling thread (a
// worker; it waits briefly for the main thread), the transfer on the download client's thread,
// and `done` gets the outcome exactly once.
void start_download_file(const kiln::Window& window, const kiln::App& app, const DownloadFileParams& params,
                         std::function<void(Status)> done);

}
