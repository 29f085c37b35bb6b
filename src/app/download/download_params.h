#pragma once
#include "app/download/download_task.h"
#include "util/json/record.h"

namespace vorn::download {

// `download_file`'s `params`; the download task's own argument type.
using DownloadFileParams = DownloadFileArgs;

// Reads the record from a JSON object (keys exact, unknown keys skipped) or an array in field
// order, which needs all five elements, nulls allowed.
const json::RecordRead<DownloadFileParams>& download_file_params();

}
