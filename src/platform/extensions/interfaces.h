/*
 * Declares the abstract views of the application's windows and tabs, and the delegate the
 * controller asks for decisions. A window hands out its tabs and its active tab as shared
 * pointers, and a tab points back to its window and to its web view, so either can be reached from
 * the other. Prompts and page openings return nothing: each takes a callback (Granted, Done or
 * TabOpened) through which the delegate reports the outcome.
 */
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

// What the controller asks the application about its windows and tabs, and what it asks the
// delegate to decide. The application implements these; the controller only calls them.
namespace vorn::platform::extensions {

class ExtensionContext;
class ExtensionWindow;

// Both dimensions default to zero, which is what a tab reports unless its implementation fills
// them in.
struct TabSize {
    double width = 0;
    double height = 0;
};

class ExtensionTab {
public:
    virtual ~ExtensionTab() = default;
    virtual std::shared_ptr<ExtensionWindow> window() const = 0;
    virtual WebKitWebView* web_view() const = 0;
    virtual std::optional<std::string> url() const = 0;
    virtual std::optional<std::string> title() const = 0;
    virtual bool is_selected() const = 0;
    virtual bool is_loading_complete() const = 0;
    virtual TabSize size() const = 0;
};

class ExtensionWindow {
public:
    virtual ~ExtensionWindow() = default;
    virtual std::vector<std::shared_ptr<ExtensionTab>> tabs() const = 0;
    virtual std::shared_ptr<ExtensionTab> active_tab() const = 0;
};

// What an extension asked for with tabs.create.
struct TabCreation {
    // Absent when tabs.create gave no address; open_new_tab receives it as it is.
    std::optional<std::string> url;
    // True unless the extension's request set it otherwise.
    bool active = true;
};

class ControllerDelegate {
public:
    virtual ~ControllerDelegate() = default;
    using Granted = std::function<void(std::set<std::string> granted)>;
    using Done = std::function<void(std::optional<std::string> error)>;
    using TabOpened = std::function<void(std::shared_ptr<ExtensionTab> tab, std::optional<std::string> error)>;

    // Both window queries receive the asking extension's context, so an implementation can answer
    // differently for each extension.
    virtual std::vector<std::shared_ptr<ExtensionWindow>> open_windows(ExtensionContext& context) = 0;
    virtual std::shared_ptr<ExtensionWindow> focused_window(ExtensionContext& context) = 0;
    // The outcome comes back through `done` as a set of granted entries rather than as a return
    // value, so the delegate may answer after the user responds.
    virtual void prompt_for_permissions(const std::set<std::string>& permissions, std::shared_ptr<ExtensionTab> tab,
                                        ExtensionContext& context, Granted done) = 0;
    virtual void prompt_for_urls(const std::set<std::string>& urls, std::shared_ptr<ExtensionTab> tab,
                                 ExtensionContext& context, Granted done) = 0;
    virtual void prompt_for_match_patterns(const std::set<std::string>& patterns, std::shared_ptr<ExtensionTab> tab,
                                           ExtensionContext& context, Granted done) = 0;
    virtual void open_options_page(ExtensionContext& context, Done done) = 0;
    virtual void open_new_tab(const TabCreation& creation, ExtensionContext& context, TabOpened done) = 0;
};

}
