#pragma once
#include "app/download/download_task.h"
#include "util/json/record.h"

namespace vorn::invoke {

// `download_file`'s `params`; the download task's own argument type.
using DownloadFileParams = download::DownloadFileArgs;

// Reads the record from a JSON object (keys exact, unknown keys skipped) or an array in field
// order, which needs all five elements, nulls allowed.
const json::RecordRead<DownloadFileParams>& download_file_params();

}
