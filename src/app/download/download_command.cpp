/*
 * Reads the parameters of a file download and starts it with what it needs from the window and the
 * application. download_file_params builds its JSON reader once. start_download_file gathers the
 * window's scripts, its cookies, the application state and the download context into one shared
 * owner. It then hands start_download a pointer to that context, which keeps the whole bundle
 * alive.
 */
#include "app/download/download_command.h"

#include <memory>

#include "app/download/running_downloads.h"
#include "app/download/download_dir.h"
#include "app/http/webview_cookies.h"
#include "app/toast/window_scripts.h"
#include "app/state/multi_window_state.h"
#include "app/common/page_url.h"
#include "util/json/errors.h"

namespace vorn::download {

const json::RecordRead<DownloadFileParams>& download_file_params() {
    using R = DownloadFileParams;
    static const json::RecordReader<R> record(
        "DownloadFileParams", {
                                  json::required("url", &R::url, json::read_string),
                                  json::required("filename", &R::filename, json::read_string),
                                  json::with_default("language", &R::language, json::optional(json::read_string)),
                                  json::with_default("user_agent", &R::user_agent, json::optional(json::read_string)),
                                  json::with_default("page_url", &R::page_url, json::optional(json::read_string)),
                              });
    // Both statics are built on the first call. The array form must list all five members,
    // optional ones included, before the record reader sees it.
    static const json::RecordRead<R> reader = [](const json::Value& value, json::Origin origin) -> json::Read<R> {
        // The optional members still take their place in the array form.
        if (value.is_array() && value.items.size() < 5)
            return Err{json::invalid_length(value.items.size(), record.length_expecting(), value.end, origin)};
        return record(value, origin);
    };
    return reader;
}

namespace {
// Everything one download borrows from the window and the application, owned for as long as the
// download runs.
struct WindowDownload {
    // context is built from scripts, cookies and last, which are declared above it and so
    // constructed before it.
    WindowDownload(const kiln::Window& window, const kiln::App& app)
        : scripts(window),
          cookies(window),
          state(app.try_state<state::MultiWindowState>()),
          last(app.try_state<LastDownload>()),
          context{scripts,
                  cookies,
                  [window] { return common::page_url(window); },
                  [state = state] {
                      // Without the multi-window state, get_download_dir receives no configured
                      // directory.
                      return get_download_dir(state ? std::optional(state->app_config.download_dir) : std::nullopt);
                  },
                  pool_of(app),
                  last.get(),
                  app.try_state<RunningDownloads>()} {}

    toast::WindowScripts scripts;
    http::WebViewCookies cookies;
    std::shared_ptr<state::MultiWindowState> state;
    std::shared_ptr<LastDownload> last;
    DownloadContext context;
};
}

void start_download_file(const kiln::Window& window, const kiln::App& app, const DownloadFileParams& params,
                         std::function<void(Status)> done, NetworkFailures failures) {
    auto owner = std::make_shared<WindowDownload>(window, app);
    owner->context.toast_network_failures = failures == NetworkFailures::Toasted;
    // This is an aliasing shared_ptr: it points at the context but shares ownership of the
    // WindowDownload, so the scripts, cookies and state that context uses live as long as the
    // download holds it.
    std::shared_ptr<DownloadContext> context(owner, &owner->context);
    start_download(params, std::move(context), std::move(done));
}

}
