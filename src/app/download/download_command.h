#pragma once
#include "app/download/download_params.h"
#include "framework/app.h"
#include "framework/window.h"
#include "util/result.h"

namespace vorn::invoke {

// The download task for the calling window. Blocks until the transfer ends: run it on a worker.
Status download_file(const kiln::Window& window, const kiln::App& app, const DownloadFileParams& params);

}
