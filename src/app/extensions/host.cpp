/*
 * Runs one extension host per thread: it scans the extensions folder, creates a controller, gives
 * every extension a unique host label for its base URL and reads each folder asynchronously. Each
 * finished read loads the extension with its permissions granted and counts down `loading`;
 * callbacks queued through when_ready run when that reaches zero or from a 3-second timer.
 * Background pages stay held until the start page commits, its navigation fails, or 3 seconds
 * pass. configuration builds the host the other entry points look up, so it comes first.
 */
#include "app/extensions/host.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <set>

#include "framework/main_thread.h"
#include "platform/extensions/extension_files.h"
#include "util/log.h"
#include "util/sha256.h"

namespace vorn::extensions {

namespace {

// Each byte becomes two lowercase digits, high half first, so the text is twice the input length.
std::string hex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}

// An id that already fits a hostname label (1 to 63 lowercase letters, digits or hyphens, no
// hyphen at either end) is kept; any other becomes "x" plus the hex of at most its first 28 bytes,
// 57 characters at most. "Abc" gives "x416263". Ids agreeing in their first 28 bytes share a
// label, which host_labels resolves.
std::string host_label(const std::string& id) {
    bool plain = !id.empty() && id.size() <= 63 && id.front() != '-' && id.back() != '-' &&
                 std::all_of(id.begin(), id.end(),
                             [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
    if (plain) return id;
    return "x" + hex(as_bytes(id).first(std::min<size_t>(id.size(), 28)));
}

// Labels go out in list order, a repeated id keeping its first. On a clash the label becomes "x",
// the hex of at most 24 id bytes (48 digits) and 8 digits of a SHA-256 digest, 57 characters at
// most; attempt 0 hashes the id alone, later attempts append a NUL and the count, so each retry
// gets a new digest.
std::map<std::string, std::string> host_labels(const std::vector<std::string>& ids) {
    std::map<std::string, std::string> labels;
    std::set<std::string> taken;
    for (const auto& id : ids) {
        if (labels.contains(id)) continue;
        std::string label = host_label(id);
        for (unsigned attempt = 0; taken.contains(label); ++attempt) {
            std::string salted = attempt == 0 ? id : id + '\0' + std::to_string(attempt);
            auto digest = sha256(as_bytes(salted));
            label = "x" + hex(as_bytes(id).first(std::min<size_t>(id.size(), 24))) + hex(ByteView(digest).first(4));
        }
        taken.insert(label);
        labels.emplace(id, label);
    }
    return labels;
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

void release_backgrounds() {
    if (auto& host = host_state()) host->controller->release_backgrounds();
}

// Once the site's first page has been answered, the background pages may start: starting them
// earlier makes their processes compete with the page's own request. Messages from the page's
// content scripts find them, as those run only after this. The blank page the window was built
// on, whose events may still arrive, does not count.
void on_start_page_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Disconnecting before releasing makes this handler act at most once per view.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* resource = webkit_web_view_get_main_resource(view);
    const char* uri = resource ? webkit_web_resource_get_uri(resource) : nullptr;
    if (!uri || g_str_has_prefix(uri, "about:")) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_start_page_load), nullptr);
    release_backgrounds();
}

std::optional<platform::extensions::ControllerConfiguration> controller_configuration(const kiln::App& app,
                                                                                      bool incognito,
                                                                                      const std::string& storage_root) {
    // An incognito host keeps no data; otherwise the controller stores under `storage_root` with a
    // fixed identifier and runs its tasks through the app's spawn.
    if (incognito) return platform::extensions::ControllerConfiguration::non_persistent();
    return platform::extensions::ControllerConfiguration::with_identifier(
        kControllerIdentifier, storage_root, [app](std::function<void()> task) { return app.spawn(std::move(task)); });
}

void create_host(const kiln::App& app, const std::string& extensions_dir, bool incognito,
                 const std::string& storage_root) {
    auto folders = unpacked(extensions_dir);
    // No host is set when there are no extension folders, so configuration scans the folder again
    // on its next call.
    if (folders.empty()) return;
    auto configuration = controller_configuration(app, incognito, storage_root);
    if (!configuration) return;
    Host host;
    host.controller = platform::extensions::ExtensionController::create(*configuration);
    host.window = std::make_shared<HostWindow>();
    host.delegate = std::make_shared<HostDelegate>(host.window);
    host.controller->set_delegate(host.delegate);
    // Until the site's first page is on its way (attach_extension_host).
    host.controller->hold_backgrounds();
    std::vector<std::string> ids;
    for (const auto& folder : folders) ids.push_back(platform::extensions::folder_id(folder));
    // Labels for all folders are computed up front, so each label is fixed by the whole sorted
    // list rather than by the order reads finish.
    host.labels = host_labels(ids);
    for (const auto& folder : folders) {
        std::string id = platform::extensions::folder_id(folder);
        platform::extensions::WebExtension::read_later(
            app, folder, [id](std::shared_ptr<platform::extensions::WebExtension> extension, std::string error) {
                run_all(loaded(id, error, std::move(extension)));
            });
    }
    host.extensions = installed(extensions_dir);
    // Each call to loaded counts this down by one; the host is stored only after every read has
    // been queued.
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
    // The returned configurator keeps only a weak reference, so it does nothing once the
    // controller is gone.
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
        auto label = host->labels.find(id);
        // A label precomputed by create_host is preferred; host_label alone is the fallback for an
        // id outside that list.
        context->set_base_url("webkit-extension://" + (label != host->labels.end() ? label->second : host_label(id)) +
                              "/");
        // Every requested and optional permission and match pattern is granted explicitly;
        // permissions the manifest skipped were only logged.
        for (const auto& list : {extension->requested_permissions(), extension->optional_permissions()})
            for (const auto& permission : list)
                context->set_permission_status(permission, platform::extensions::PermissionStatus::GrantedExplicitly);
        for (const auto& list :
             {extension->all_requested_match_patterns(), extension->optional_permission_match_patterns()})
            for (const auto& pattern : list)
                context->set_permission_status(pattern, platform::extensions::PermissionStatus::GrantedExplicitly);
        if (auto status = host->controller->load(context); !status)
            log_line("Could not load the extension " + id + ": " + status.error());
        else host->contexts[id] = context;
    }
    // Failed reads and failed loads count too, so one broken extension does not hold the queue;
    // the guard keeps the count from wrapping below zero. Only the last read returns the queued
    // callbacks, for the caller to run.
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
    // Tabs that are no longer live are dropped from the window and reported closed before the new
    // tab is opened.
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
    // Without a start page to wait for, backgrounds start at once.
    if (!pending_start_page) return release_backgrounds();
    when_ready([window, url = *pending_start_page] {
        // The handler is connected before navigating so the start page's commit cannot be missed.
        if (auto* view = window.webview())
            g_signal_connect(view, "load-changed", G_CALLBACK(on_start_page_load), nullptr);
        // A site that never answers holds them no longer than this.
        kiln::after_ms(3000, release_backgrounds);
        open_start_page(window, url);
    });
}

// While any read is outstanding the callback is queued and a 3-second drain timer armed for it;
// otherwise it runs at once in the caller's turn.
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
    if (auto opened = window.navigate(url); !opened) {
        log_line("Failed to open the page: " + opened.error());
        // A navigation that fails never commits, so the held backgrounds are released here
        // instead.
        release_backgrounds();
    }
}

}
