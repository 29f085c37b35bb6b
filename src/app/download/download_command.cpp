#include "app/download/download_command.h"

#include <memory>

#include "app/download/running_downloads.h"
#include "app/download/download_dir.h"
#include "app/download/webview_cookies.h"
#include "app/download/window_scripts.h"
#include "app/state/multi_window_state.h"
#include "app/common/page_url.h"

namespace vorn::download {

namespace {
// Everything one download borrows from the window and the application, owned for as long as the
// download runs.
struct WindowDownload {
    WindowDownload(const kiln::Window& window, const kiln::App& app)
        : scripts(window),
          cookies(window),
          state(app.try_state<state::MultiWindowState>()),
          last(app.try_state<LastDownload>()),
          context{scripts,
                  cookies,
                  [window] { return common::page_url(window); },
                  [state = state] {
                      return get_download_dir(state ? std::optional(state->app_config.download_dir)
                                                    : std::nullopt);
                  },
                  last.get(),
                  app.try_state<RunningDownloads>()} {}

    WindowScripts scripts;
    WebViewCookies cookies;
    std::shared_ptr<state::MultiWindowState> state;
    std::shared_ptr<LastDownload> last;
    DownloadContext context;
};
}

void start_download_file(const kiln::Window& window, const kiln::App& app, const DownloadFileParams& params,
                         std::function<void(Status)> done) {
    auto owner = std::make_shared<WindowDownload>(window, app);
    std::shared_ptr<DownloadContext> context(owner, &owner->context);
    start_download(params, std::move(context), std::move(done));
}

}
