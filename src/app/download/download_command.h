#pragma once
#include <functional>

#include "app/download/download_params.h"
#include "framework/app.h"
#include "framework/window.h"
#include "util/result.h"

namespace vorn::download {

// The download task for the calling window, on the main thread: `done` gets the outcome exactly
// once, on the main thread.
void start_download_file(const kiln::Window& window, const kiln::App& app, const DownloadFileParams& params,
                         std::function<void(Status)> done);

}
