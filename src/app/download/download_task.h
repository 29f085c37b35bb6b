#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/download/running_downloads.h"
#include "app/http/cookies.h"
#include "app/download/last_download.h"
#include "app/download/output_file.h"
#include "app/download/finished_toast.h"
#include "framework/app.h"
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

// A transfer that receives no byte for this long fails, so a stalled server cannot hold a
// download, its connection and its file forever.
constexpr std::chrono::milliseconds kIdleLimit = std::chrono::minutes(5);

// What the task needs of the calling window and the application.
struct DownloadContext {
    toast::ScriptTarget& window;  // toasts
    http::CookieSource& cookies;
    // The web view's current address, read at once; nothing when it has none.
    std::function<std::optional<std::string>()> current_address;
    // get_download_dir with the application's configured folder.
    std::function<Result<std::string>()> download_dir;
    // The application's pool, for the file writes (pool_of).
    TaskSpawner spawn;
    LastDownload* last_download = nullptr;  // null when not managed
    // The process's running downloads; without it only the files on disk keep names apart and
    // nothing is removed on quitting.
    std::shared_ptr<RunningDownloads> running;
    // Tests shorten it.
    std::chrono::milliseconds idle_limit = kIdleLimit;
    // A page that calls hears of the network's failures through the error it gets; a download no
    // page waits for (one the engine handed over) tells the user with a toast.
    bool toast_network_failures = false;
};

// Queues on `app`'s pool. Inline, so that a program using the task without an App (the
// benchmark) does not link the framework's windows in.
inline TaskSpawner pool_of(const kiln::App& app) {
    return [app](std::function<void()> task) { return app.spawn(std::move(task)); };
}

using DownloadDone = std::function<void(Status)>;

// Downloads `args.url` into the download folder under a free name, as the page would have
// fetched it, and tells the user through toasts. Runs on the main thread and never waits there:
// the requests, the cookie lookups and the reads are asynchronous calls on the main loop, the file
// writes go to the application's pool (`context.spawn`); a write it refuses fails the download as a
// failed write does. `done` gets the outcome exactly once, on the main thread.
// `context` must stay valid until then.
void start_download(DownloadFileArgs args, std::shared_ptr<DownloadContext> context, DownloadDone done);

// The same, running the calling thread's default main context until the outcome is in: for tests
// and tools that have no loop running. Never on a thread whose loop is already running.
Status download_file(const DownloadFileArgs& args, DownloadContext& context);

}
