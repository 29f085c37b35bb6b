/*
 * Implements how application web views look to extensions. Each HostTab reads its URL, title,
 * loading state and size straight from its web view. HostWindow filters its registered tabs down
 * to those whose view still exists. The delegate's options-page request is handed to the main
 * loop.
 */
#include "app/extensions/host_classes.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/extensions/pages.h"
#include "framework/main_thread.h"
#include "platform/extensions/extension_context.h"

namespace vorn::extensions {

std::shared_ptr<platform::extensions::ExtensionWindow> HostTab::window() const { return window_.lock(); }

WebKitWebView* HostTab::web_view() const {
    // The reference is only borrowed: the window that owns the view keeps it alive.
    return web_view_.get().get();
}

std::optional<std::string> HostTab::url() const {
    auto view = web_view_.get();
    if (!view) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(view.get());
    return uri ? std::optional<std::string>(uri) : std::nullopt;
}

std::optional<std::string> HostTab::title() const {
    auto view = web_view_.get();
    if (!view) return std::nullopt;
    const char* title = webkit_web_view_get_title(view.get());
    return title ? std::optional<std::string>(title) : std::nullopt;
}

// A tab is selected when its window's active tab is this very object, compared by pointer; with
// the window gone it is never selected.
bool HostTab::is_selected() const {
    auto window = window_.lock();
    return window && window->active_tab().get() == this;
}

bool HostTab::is_loading_complete() const {
    auto view = web_view_.get();
    return view && !webkit_web_view_is_loading(view.get());
}

// Once the view is gone this is a default TabSize; otherwise it is the widget's current
// allocation, in pixels.
platform::extensions::TabSize HostTab::size() const {
    auto view = web_view_.get();
    if (!view) return {};
    return {static_cast<double>(gtk_widget_get_allocated_width(GTK_WIDGET(view.get()))),
            static_cast<double>(gtk_widget_get_allocated_height(GTK_WIDGET(view.get())))};
}

std::vector<std::shared_ptr<platform::extensions::ExtensionTab>> HostWindow::tabs() const {
    std::vector<std::shared_ptr<platform::extensions::ExtensionTab>> live;
    for (const auto& tab : registered)
        if (tab->live()) live.push_back(tab);
    return live;
}

// Returns the first live tab whose GTK toplevel is the active window. With no window focused it
// falls back to the first live tab in registration order. It is null only when no tab is live.
std::shared_ptr<platform::extensions::ExtensionTab> HostWindow::active_tab() const {
    auto live = tabs();
    for (const auto& tab : live) {
        auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(tab->web_view()));
        if (GTK_IS_WINDOW(toplevel) && gtk_window_is_active(GTK_WINDOW(toplevel))) return tab;
    }
    return live.empty() ? nullptr : live.front();
}

// The page is shown on a later main-loop turn, so `done` gets no error before any window opens,
// even when show_page later finds nothing to show.
void HostDelegate::open_options_page(platform::extensions::ExtensionContext& context, Done done) {
    std::string id = context.unique_identifier;
    kiln::post_to_main([id] { show_page(id, std::nullopt); });
    done(std::nullopt);
}

}
