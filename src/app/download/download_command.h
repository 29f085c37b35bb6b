#pragma once
#include <functional>

#include "app/download/download_task.h"
#include "framework/app.h"
#include "framework/window.h"
#include "util/json/record.h"
#include "util/result.h"

namespace vorn::download {

// `download_file`'s `params`; the download task's own argument type.
using DownloadFileParams = DownloadFileArgs;

// Reads the record from a JSON object (keys exact, unknown keys skipped) or an array in field
// order, which needs all five elements, nulls allowed.
const json::RecordRead<DownloadFileParams>& download_file_params();

// Who hears of a failure of the network: the page that called, through the error it gets, or,
// for a download no page waits for, the user through a toast.
enum class NetworkFailures { ToCaller, Toasted };

// The download task for the calling window, on the main thread: `done` gets the outcome exactly
// once, on the main thread.
void start_download_file(const kiln::Window& window, const kiln::App& app, const DownloadFileParams& params,
                         std::function<void(Status)> done, NetworkFailures failures = NetworkFailures::ToCaller);

}
