#include "app/recovery/web_process_recovery.h"

#include "app/navigation/webview_access.h"
#include "util/log.h"

namespace vorn::recovery {

void recover_web_process(ReloadLimit& limit, const kiln::Window& window) {
    if (!limit.reload_allowed()) return;
    auto reloaded = navigation::with_webview(window, [](WebKitWebView* view) { webkit_web_view_reload(view); });
    if (!reloaded) log_line("Failed to reload after the web process died: " + reloaded.error());
}

void on_web_process_terminated(kiln::Window window, WebKitWebProcessTerminationReason) {
    // The main thread alone terminates and reloads, so the limit lives there.
    thread_local ReloadLimit limit;
    recover_web_process(limit, window);
}

}
