#include "app/download/download_command.h"
#include "app/download/window_scripts.h"

#include "app/download/download_dir.h"
#include "app/download/webview_cookies.h"
#include "app/state/multi_window_state.h"
#include "app/common/page_url.h"

namespace vorn::invoke {

Status download_file(const kiln::Window& window, const kiln::App& app, const DownloadFileParams& params) {
    WindowScripts scripts(window);
    WebViewCookies cookies(window);
    auto state = app.try_state<MultiWindowState>();
    auto last = app.try_state<download::LastDownload>();
    download::DownloadContext context{
        scripts,
        cookies,
        [window] { return page_url(window); },
        [state] {
            return download::get_download_dir(state ? std::optional(state->app_config.download_dir) : std::nullopt);
        },
        last.get(),
    };
    return download::download_file(params, context);
}

}
