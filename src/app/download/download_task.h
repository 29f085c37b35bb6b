#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/download/running_downloads.h"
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
    // The process's running downloads; without it only the files on disk keep names apart and
    // nothing is removed on quitting.
    std::shared_ptr<RunningDownloads> running;
};

using DownloadDone = std::function<void(Status)>;

// Downloads `args.url` into the download folder under a free name, as the page would have
// fetched it, and tells the user through toasts. The steps before the request run on the calling
// thread and wait only briefly (the page address, the folder); the transfer runs on the download
// client's thread, where `done` gets the outcome, exactly once (on the calling thread when the
// task ends before the transfer). `context` must stay valid until then.
void start_download(DownloadFileArgs args, std::shared_ptr<DownloadContext> context, DownloadDone done);

// The same, waiting for the outcome: never on the main thread.
Status download_file(const DownloadFileArgs& args, DownloadContext& context);

}
