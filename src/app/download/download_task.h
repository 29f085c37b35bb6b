#pragma once
#include <functional>
#include <optional>
#include <string>

#include "app/download/cookies.h"
#include "app/download/last_download.h"
#include "app/download/toast.h"
#include "util/result.h"

namespace vorn::download {

// The page's arguments of `download_file`.
struct DownloadFileArgs {
    std::string url;
    std::string filename;
    std::optional<std::string> language;
    std::optional<std::string> user_agent;
    std::optional<std::string> page_url;
};

// What the task needs of the calling window and the application.
struct DownloadContext {
    ScriptTarget& window;  // toasts
    CookieSource& cookies;
    // The web view's current address; nothing when it cannot be read in time.
    std::function<std::optional<std::string>()> current_address;
    // get_download_dir with the application's configured folder.
    std::function<Result<std::string>()> download_dir;
    LastDownload* last_download = nullptr;  // null when not managed
};

// Downloads `args.url` into the download folder under a free name, as the page would have
// fetched it, and tells the user through toasts. Blocks until the transfer ends: run it on a
// worker thread, never on the main thread.
Status download_file(const DownloadFileArgs& args, DownloadContext& context);

}
