#pragma once
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/extensions/extension_context.h"
#include "platform/extensions/interfaces.h"
#include "util/weak_gobject.h"
#include "util/gobject_ptr.h"
#include "util/result.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkWidget GtkWidget;

// The web-extension controller WebKitGTK lacks: loads extension contexts, serves their pages on
// the "webkit-extension" scheme, runs their content scripts in a script world of their own and
// their background in a hidden view, and answers their API calls through the application's
// delegate, windows and tabs.
namespace vorn::platform::extensions {

struct ControllerConfiguration {
    // Persistent configurations keep storage.local under `storage_root`/<identifier>/.
    std::optional<std::string> identifier;
    std::string storage_root;
    // Where storage files are written: the application's pool (at once when absent).
    StorageSpawner spawn;

    static ControllerConfiguration non_persistent() { return {}; }
    // None when `identifier` is not a UUID.
    static std::optional<ControllerConfiguration> with_identifier(const std::string& identifier,
                                                                  const std::string& storage_root,
                                                                  StorageSpawner spawn = {});
};

// Who made an API call.
struct Sender {
    std::shared_ptr<ExtensionContext> context;
    GObjectPtr<WebKitWebView> view;
    bool content_script = false;
};
using Reply = std::function<void(Result<nlohmann::json>)>;

class ExtensionController : public std::enable_shared_from_this<ExtensionController> {
public:
    static std::shared_ptr<ExtensionController> create(ControllerConfiguration configuration);
    ~ExtensionController();

    void set_delegate(std::shared_ptr<ControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<ControllerDelegate>& delegate() const { return delegate_; }
    bool persistent() const { return configuration_.identifier.has_value(); }

    // Loads a context whose base address is set; its content scripts reach every configured
    // view and its background starts.
    Status load(const std::shared_ptr<ExtensionContext>& context);
    std::vector<std::shared_ptr<ExtensionContext>> contexts() const;

    // While held, background pages wait to be started; releasing starts every one that waits.
    // Holding lets the site's first page be asked for before any of them competes with it.
    void hold_backgrounds() { backgrounds_held_ = true; }
    void release_backgrounds();

    // Makes an application web view belong to this controller: content scripts of every loaded
    // extension, now and later. Call before the view loads its first page.
    void configure_web_view(WebKitWebView* view);
    // The controller a view was configured for, if any.
    static ExtensionController* controller_of(WebKitWebView* view);

    // A view for one of the extension's own pages (with its API), not yet loaded.
    GObjectPtr<WebKitWebView> create_page_view(const WebViewConfiguration& configuration);

    void did_open_window(const std::shared_ptr<ExtensionWindow>& window);
    void did_focus_window(const std::shared_ptr<ExtensionWindow>& window);
    void did_open_tab(const std::shared_ptr<ExtensionTab>& tab);
    void did_close_tab(const std::shared_ptr<ExtensionTab>& tab, bool window_is_closing);
    void did_activate_tab(const std::shared_ptr<ExtensionTab>& tab, const std::shared_ptr<ExtensionTab>& previous);

    // What the API needs of the controller.
    std::shared_ptr<ExtensionContext> context_for_label(const std::string& label) const;
    int tab_id(const std::shared_ptr<ExtensionTab>& tab);
    std::shared_ptr<ExtensionTab> tab_for_id(int id) const;
    std::shared_ptr<ExtensionTab> tab_for_view(WebKitWebView* view) const;
    int window_id(const std::shared_ptr<ExtensionWindow>& window);
    // The views of the extension's pages, background first, that can receive runtime messages.
    std::vector<GObjectPtr<WebKitWebView>> page_views(const std::string& label) const;
    bool is_page_view_of(WebKitWebView* view, const std::string& label) const;
    // Runs `work` once the page view has finished its first load (at once when it has).
    static void when_page_ready(WebKitWebView* view, std::function<void()> work);

private:
    struct Loaded;
    explicit ExtensionController(ControllerConfiguration configuration);
    void adopt_web_context(WebKitWebContext* context);
    void install_content_scripts(WebKitUserContentManager* manager, WebKitWebView* view,
                                 const ExtensionContext& context);
    void start_background(Loaded& loaded);
    void listen(WebKitUserContentManager* manager, WebKitWebView* view, const std::string& label, bool content_script);

    ControllerConfiguration configuration_;
    std::shared_ptr<ControllerDelegate> delegate_;
    std::map<std::string, std::unique_ptr<Loaded>> loaded_;  // by host label
    struct ConfiguredView;
    std::vector<std::unique_ptr<ConfiguredView>> configured_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::vector<std::pair<int, std::weak_ptr<ExtensionTab>>> tabs_;
    std::vector<std::pair<int, std::weak_ptr<ExtensionWindow>>> windows_;
    int next_id_ = 1;
    bool backgrounds_held_ = false;
};

}
