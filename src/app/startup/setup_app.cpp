#include "app/startup/setup_app.h"

#include "app/common/window_labels.h"
#include "app/download/last_download.h"
#include "app/download/output_file.h"
#include "app/download/partial_journal.h"
#include "app/download/running_downloads.h"
#include "app/http/client.h"
#include "app/extensions/host.h"
#include "app/extensions/pages.h"
#include "app/state/window_state_saver.h"
#include "app/menu/app_menu.h"
#include "app/menu/menu_events.h"
#include "app/notification/notification_activation.h"
#include "app/shortcut/activation_shortcut.h"
#include "app/tray/tray.h"
#include "framework/plugins/window_state.h"
#include "app/startup/remote_capability.h"
#include "app/state/multi_window_state.h"
#include "app/window/windows.h"
#include "framework/acl/capability.h"
#include "app/startup/hooks.h"
#include "util/log.h"

namespace vorn::startup {

namespace {

Status grant_configured_origins(const kiln::App& app, const config::VornConfig& config) {
    std::vector<OriginEntry> entries;
    for (const auto& window : config.windows) entries.push_back({window.url, window.url_type});
    TRY(capability, build_remote_capability(entries));
    if (!*capability) return success();
    return app.add_capability(**capability);
}

// A window that would start in the tray shows when nothing on the desktop would show the tray:
// hidden, it could never be reached. A host that starts later still gets the tray item.
std::function<void()> show_without_tray_host(const kiln::Window& main, const SetupValues& values) {
    if (!values.start_hidden) return {};
    return [main, revealed = values.revealed] { reveal_startup_window(main, revealed); };
}

Status set_up_menu_bar(const kiln::App& app, const SetupValues& values) {
    std::vector<extensions::Installed> installed;
    if (values.config.extensions_dir && extensions::extensions_supported())
        installed = extensions::installed(*values.config.extensions_dir);
    auto extension_items = extensions::extension_menu_items(installed);
    if (auto built = menu::build_app_menu(app, values.multi_window, values.enable_find, extension_items); !built)
        return built;
    kiln::on_menu_event(app, [services = menu::real_menu_services()](kiln::App app, const std::string& id) {
        menu::handle_menu_event(app, id, services);
    });
    return success();
}

// The journal of the partial files this program makes, in its data folder; none when that
// folder cannot be named.
std::shared_ptr<download::PartialJournal> partial_journal(const kiln::App& app) {
    auto folder = app.app_data_dir();
    if (!folder.ok()) return nullptr;
    return std::make_shared<download::PartialJournal>(*folder + "/" + download::kPartialJournalName);
}

// Partial files that a killed run recorded and left; looked for on the pool, since the folders may
// be slow. Files that a running instance still writes are locked and kept.
void remove_stale_downloads(const kiln::App& app, std::shared_ptr<download::PartialJournal> journal) {
    if (!journal) return;
    (void)app.spawn([journal] {
        auto swept = journal->sweep();
        if (!swept.ok())
            log_line("The download journal " + journal->path() + " cannot be read: " + swept.error() +
                     "; it is kept, and no partial download is removed");
    });
}

}

Status setup_app(const kiln::App& app, const SetupValues& values) {
    if (auto granted = grant_configured_origins(app, values.config); !granted) return granted;
    app.emplace<download::LastDownload>();
    http::use_proxy(values.config.proxy_url);
    auto journal = partial_journal(app);
    app.emplace<download::RunningDownloads>(journal);
    remove_stale_downloads(app, journal);
    app.emplace<state::MultiWindowState>(values.framework, values.config);
    app.manage(state::WindowStateSaver{kiln::save_window_state});
    // Without a notification server the commands fall back to the notification plugin.
    notification::install_native_notifications(app);
    if (auto menu = set_up_menu_bar(app, values); !menu) return menu;
    TRY(main, window::create_main_window(app, values.config, values.framework, common::window_label::main));
    if (values.system_tray) {
        auto tray = tray::set_system_tray(app, values.revealed, values.multi_window, values.fullscreen,
                                          values.config.system_tray_path, show_without_tray_host(*main, values));
        if (!tray) return tray;
    } else {
        tray::remove_tray_by_id(app, "vorn-tray");
    }
    shortcut::set_global_shortcut(app, values.activation_shortcut, values.revealed);
    if (!values.start_hidden) {
        schedule_startup_reveal_fallback(*main, values.revealed);
    }
    return success();
}

}
