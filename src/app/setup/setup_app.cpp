#include "app/setup/setup_app.h"

#include "app/download/running_downloads.h"
#include "app/invoke/download/last_download.h"
#include "app/invoke/window_state_save.h"
#include "framework/plugins/window_state.h"
#include "app/setup/remote_capability.h"
#include "app/state/multi_window_state.h"
#include "app/window/windows.h"
#include "framework/acl/capability.h"
#include "lib/reveal.h"

namespace vorn {

namespace {

Status grant_configured_origins(const kiln::App& app, const VornConfig& config) {
    std::vector<OriginEntry> entries;
    for (const auto& window : config.windows) entries.push_back({window.url, window.url_type});
    auto capability = build_remote_capability(entries);
    if (!capability) return Err{capability.error()};
    if (!*capability) return success();
    return app.add_capability(**capability);
}

}

Status setup_app(const kiln::App& app, const SetupValues& values) {
    if (auto granted = grant_configured_origins(app, values.config); !granted) return granted;
    app.emplace<download::LastDownload>();
    app.emplace<download::RunningDownloads>();
    app.emplace<MultiWindowState>(values.framework, values.config);
    app.manage(invoke::WindowStateSaver{kiln::save_window_state});
    // Native notifications, the extension list, the menu bar, the tray and the activation
    // shortcut join here as they are built; the tray icon the context declares is not
    // created, so there is nothing to remove.
    auto main = create_main_window(app, values.config, values.framework, "vorn");
    if (!main) return Err{main.error()};
    if (!values.start_hidden) {
        schedule_startup_reveal_fallback(*main, values.revealed);
    }
    return success();
}

}
