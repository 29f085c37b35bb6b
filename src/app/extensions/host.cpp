#include "app/extensions/host.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "framework/main_thread.h"
#include "platform/extensions/extension_files.h"
#include "util/log.h"

namespace vorn::extensions {

std::string host_label(const std::string& id) {
    bool plain = !id.empty() && id.size() <= 63 && id.front() != '-' && id.back() != '-' &&
                 std::all_of(id.begin(), id.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                 });
    if (plain) return id;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string label = "x";
    for (size_t i = 0; i < id.size() && i < 28; ++i) {
        auto byte = static_cast<unsigned char>(id[i]);
        label += kDigits[byte >> 4];
        label += kDigits[byte & 15];
    }
    return label;
}

namespace {

void run_all(std::vector<std::function<void()>> callbacks) {
    for (auto& callback : callbacks) callback();
}

// Runs on the main loop when a queued callback's 3 seconds are up.
void run_pending_extension_callbacks() {
    auto& host = host_state();
    std::vector<std::function<void()>> callbacks;
    if (host) callbacks.swap(host->pending);
    if (callbacks.empty()) return;
    log_line("Extensions are still loading; opening the page without them");
    run_all(std::move(callbacks));
}

std::optional<platform::extensions::ControllerConfiguration> controller_configuration(bool incognito,
                                                                                      const std::string& storage_root) {
    if (incognito) return platform::extensions::ControllerConfiguration::non_persistent();
    return platform::extensions::ControllerConfiguration::with_identifier(kControllerIdentifier, storage_root);
}

void create_host(const kiln::App& app, const std::string& extensions_dir, bool incognito,
                 const std::string& storage_root) {
    auto folders = unpacked(extensions_dir);
    if (folders.empty()) return;
    auto configuration = controller_configuration(incognito, storage_root);
    if (!configuration) return;
    Host host;
    host.controller = platform::extensions::ExtensionController::create(*configuration);
    host.window = std::make_shared<HostWindow>();
    host.delegate = std::make_shared<HostDelegate>(host.window);
    host.controller->set_delegate(host.delegate);
    for (const auto& folder : folders) {
        std::string id = platform::extensions::folder_id(folder);
        platform::extensions::WebExtension::read_later(
            app, folder, [id](std::shared_ptr<platform::extensions::WebExtension> extension, std::string error) {
                run_all(loaded(id, error, std::move(extension)));
            });
    }
    host.extensions = installed(extensions_dir);
    host.loading = folders.size();
    host_state() = std::move(host);
}

}

std::optional<Host>& host_state() {
    // Lives until the process ends: never torn down after the toolkit has shut down.
    static thread_local auto* host = new std::optional<Host>();
    return *host;
}

bool extensions_supported() { return true; }

std::optional<std::function<void(WebKitWebView*)>> configuration(const kiln::App& app,
                                                                  const std::string& extensions_dir, bool incognito,
                                                                  const std::string& storage_root) {
    if (!host_state()) create_host(app, extensions_dir, incognito, storage_root);
    auto& host = host_state();
    if (!host) return std::nullopt;
    std::weak_ptr<platform::extensions::ExtensionController> controller = host->controller;
    return [controller](WebKitWebView* view) {
        if (auto owner = controller.lock()) owner->configure_web_view(view);
    };
}

std::vector<std::function<void()>> loaded(const std::string& id, const std::string& error,
                                          std::shared_ptr<platform::extensions::WebExtension> extension) {
    auto& host = host_state();
    if (!host) return {};
    if (!extension) {
        log_line("Could not read the extension " + id + ": " + error);
    } else {
        for (const auto& skipped : extension->manifest().skipped)
            log_line("The extension " + id + " asks for a permission it cannot have here; skipped: " + skipped);
        auto context = platform::extensions::ExtensionContext::for_extension(extension);
        context->unique_identifier = id;
        context->set_base_url("webkit-extension://" + host_label(id) + "/");
        for (const auto& list : {extension->requested_permissions(), extension->optional_permissions()})
            for (const auto& permission : list)
                context->set_permission_status(permission, platform::extensions::PermissionStatus::GrantedExplicitly);
        for (const auto& list : {extension->all_requested_match_patterns(), extension->optional_permission_match_patterns()})
            for (const auto& pattern : list)
                context->set_permission_status(pattern, platform::extensions::PermissionStatus::GrantedExplicitly);
        if (auto status = host->controller->load(context); !status) log_line("Could not load the extension " + id + ": " + status.error());
        else host->contexts[id] = context;
    }
    if (host->loading > 0) --host->loading;
    if (host->loading > 0) return {};
    std::vector<std::function<void()>> released;
    released.swap(host->pending);
    return released;
}

void register_web_view(WebKitWebView* view) {
    auto& host = host_state();
    if (!host) return;
    if (platform::extensions::ExtensionController::controller_of(view) != host->controller.get()) return;
    auto tab = std::make_shared<HostTab>(view, host->window);
    std::vector<std::shared_ptr<HostTab>> live, dead;
    for (auto& known : host->window->registered) (known->live() ? live : dead).push_back(known);
    live.push_back(tab);
    host->window->registered = std::move(live);
    for (auto& gone : dead) host->controller->did_close_tab(gone, false);
    if (!host->window_opened) {
        host->window_opened = true;
        host->controller->did_open_window(host->window);
    }
    host->controller->did_open_tab(tab);
    host->controller->did_activate_tab(tab, nullptr);
    host->controller->did_focus_window(host->window);
}

void attach_extension_host(const kiln::Window& window, const std::optional<std::string>& pending_start_page) {
    auto* view = window.webview();
    if (!view) {
        log_line("Failed to access the webview for extensions: the window has no web view");
        return;
    }
    register_web_view(view);
    if (pending_start_page) {
        when_ready([window, url = *pending_start_page] { open_start_page(window, url); });
    }
}

void when_ready(std::function<void()> callback) {
    auto& host = host_state();
    if (host && host->loading != 0) {
        host->pending.push_back(std::move(callback));
        // A main-loop timer stands in for a sleeping thread: it only queues the drain step.
        kiln::after_ms(3000, run_pending_extension_callbacks);
        return;
    }
    callback();
}

void open_start_page(const kiln::Window& window, const std::string& url) {
    if (auto opened = window.navigate(url); !opened) log_line("Failed to open the page: " + opened.error());
}

}
