/*
 * Adapts the application's windows to the extension controller's interfaces. A HostTab holds its
 * web view and its HostWindow only weakly. The HostWindow owns the tabs in `registered`, and tabs
 * stay there after their view dies; they are filtered out when read. The HostDelegate owns the one
 * HostWindow it reports both as every open window and as the focused one.
 */
#pragma once
#include <memory>
#include <vector>

#include "platform/extensions/interfaces.h"
#include "util/weak_gobject.h"

typedef struct _WebKitWebView WebKitWebView;

// How the application's windows and tabs look to extensions: every application web view is a
// tab of one window, and the delegate grants whatever is asked and opens no tabs.
namespace vorn::extensions {

class HostWindow;

// One application web view seen as an extension tab; once the view is destroyed its getters answer
// empty, null or false.
class HostTab : public platform::extensions::ExtensionTab {
public:
    HostTab(WebKitWebView* view, const std::shared_ptr<HostWindow>& window) : web_view_(view), window_(window) {}
    std::shared_ptr<platform::extensions::ExtensionWindow> window() const override;
    WebKitWebView* web_view() const override;
    std::optional<std::string> url() const override;
    std::optional<std::string> title() const override;
    bool is_selected() const override;
    bool is_loading_complete() const override;
    platform::extensions::TabSize size() const override;
    // Liveness follows the weak reference: once the view is destroyed the tab stays dead, and
    // HostWindow::tabs leaves it out.
    bool live() const { return web_view() != nullptr; }

private:
    // Weak, so the tab never keeps the view alive; the window that owns the view does.
    WeakGObject<WebKitWebView> web_view_;
    // Weak, because the window owns its tabs through `registered`, and a strong pointer back would
    // make an ownership cycle.
    std::weak_ptr<HostWindow> window_;
};

class HostWindow : public platform::extensions::ExtensionWindow {
public:
    std::vector<std::shared_ptr<platform::extensions::ExtensionTab>> tabs() const override;
    std::shared_ptr<platform::extensions::ExtensionTab> active_tab() const override;
    // Every registered tab, live or not, in registration order; only registration replaces it.
    std::vector<std::shared_ptr<HostTab>> registered;
};

class HostDelegate : public platform::extensions::ControllerDelegate {
public:
    explicit HostDelegate(std::shared_ptr<HostWindow> window) : window_(std::move(window)) {}
    std::vector<std::shared_ptr<platform::extensions::ExtensionWindow>> open_windows(
        platform::extensions::ExtensionContext&) override {
        return {window_};
    }
    std::shared_ptr<platform::extensions::ExtensionWindow> focused_window(
        platform::extensions::ExtensionContext&) override {
        return window_;
    }
    // Each prompt answers at once, inside the call, with the full requested set as granted.
    void prompt_for_permissions(const std::set<std::string>& permissions,
                                std::shared_ptr<platform::extensions::ExtensionTab>,
                                platform::extensions::ExtensionContext&, Granted done) override {
        done(permissions);
    }
    void prompt_for_urls(const std::set<std::string>& urls, std::shared_ptr<platform::extensions::ExtensionTab>,
                         platform::extensions::ExtensionContext&, Granted done) override {
        done(urls);
    }
    void prompt_for_match_patterns(const std::set<std::string>& patterns,
                                   std::shared_ptr<platform::extensions::ExtensionTab>,
                                   platform::extensions::ExtensionContext&, Granted done) override {
        done(patterns);
    }
    void open_options_page(platform::extensions::ExtensionContext& context, Done done) override;
    // Extensions cannot open tabs here.
    void open_new_tab(const platform::extensions::TabCreation&, platform::extensions::ExtensionContext&,
                      TabOpened done) override {
        done(nullptr, std::nullopt);
    }

private:
    // The same object answers both open_windows and focused_window, so extensions always see
    // exactly one window.
    std::shared_ptr<HostWindow> window_;
};

}
