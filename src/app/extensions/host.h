#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/extensions/discovery.h"
#include "app/extensions/host_classes.h"
#include "framework/app.h"
#include "framework/window.h"
#include "platform/extensions/controller.h"
#include "platform/extensions/page_window.h"

typedef struct _WebKitWebView WebKitWebView;

// The extension host: one controller for the extensions folder, the application's web views
// reported to it as tabs, and one waiting point (`when_ready`) for whoever must wait for the
// extensions to load. Main thread only.
namespace vorn::extensions {

// The fixed identity of the persistent controller configuration.
inline constexpr const char* kControllerIdentifier = "6B1F0C52-7A0E-4C55-9E57-564F524E0001";

// The host of an extension's base address: the id itself when it is a valid DNS label of
// a-z, 0-9 and "-", else "x" and the hex of its first 28 bytes.
std::string host_label(const std::string& id);

// The labels of the listed ids (in the order of their folders): each id's host_label, unless an
// id before it took that label already (two long ids sharing their first 28 bytes); then "x", the
// hex of its first 24 bytes and 8 hex digits of a digest of the whole id, which depend on that id
// alone.
std::map<std::string, std::string> host_labels(const std::vector<std::string>& ids);

struct Host {
    std::vector<std::function<void()>> pending;
    std::vector<Installed> extensions;
    std::shared_ptr<platform::extensions::ExtensionController> controller;
    std::shared_ptr<HostWindow> window;
    std::shared_ptr<HostDelegate> delegate;
    std::map<std::string, std::shared_ptr<platform::extensions::ExtensionContext>> contexts;
    std::map<std::string, std::shared_ptr<platform::extensions::PageWindow>> pages;
    std::map<std::string, std::string> labels;  // host labels by id
    size_t loading = 0;
    bool window_opened = false;
};

// The host of this (main) thread; absent until created.
std::optional<Host>& host_state();

// The controller is our own, so it always exists on this platform.
bool extensions_supported();

// What a window's web view gets to belong to the host; none when there is nothing to load.
// `storage_root` is where persistent extension storage lives; the manifests are read on `app`'s pool.
std::optional<std::function<void(WebKitWebView*)>> configuration(const kiln::App& app,
                                                                 const std::string& extensions_dir, bool incognito,
                                                                 const std::string& storage_root);

// Reports a web view configured by the host as a new, active tab.
void register_web_view(WebKitWebView* view);

// The window-building step: registers the window's view, then opens the pending start page
// once the extensions are ready.
void attach_extension_host(const kiln::Window& window, const std::optional<std::string>& pending_start_page);

// Runs `callback` once the extensions have loaded, or 3 seconds after it was queued.
void when_ready(std::function<void()> callback);

// What `loaded` hands back: the callbacks released by the last completion.
std::vector<std::function<void()>> loaded(const std::string& id, const std::string& error,
                                          std::shared_ptr<platform::extensions::WebExtension> extension);

void open_start_page(const kiln::Window& window, const std::string& url);

}
