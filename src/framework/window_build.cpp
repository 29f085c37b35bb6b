// Turns WindowOptions into a GTK window with its web view.
#include <algorithm>

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "framework/app_core.h"
#include "framework/dialog_parent.h"
#include "framework/main_thread.h"
#include "framework/print_dialog.h"
#include "framework/rendering_path.h"
#include "framework/theme_preference.h"
#include "framework/title_bar_paint.h"
#include "framework/window.h"
#include "util/gobject_data.h"
#include "util/trace.h"

namespace vorn::kiln {

namespace {

std::shared_ptr<WindowCore> core_of(GtkWidget* widget) {
    auto* weak = attached(widget, kWindowCoreKey);
    return weak ? weak->lock() : nullptr;
}

GObjectPtr<WebKitSettings> make_settings(const WindowOptions& options) {
    auto settings = adopt_gobject(webkit_settings_new());
    if (!options.user_agent.empty()) webkit_settings_set_user_agent(settings.get(), options.user_agent.c_str());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    // No inspector: neither a page nor the context menu may open one.
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // The page behaviour script pastes plain text on the user's shortcut.
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
    // A video player's fullscreen button fills the window; see on_enter_fullscreen.
    webkit_settings_set_enable_fullscreen(settings.get(), TRUE);
    // This engine takes "on demand" as "always". Without a GPU, always composites in software
    // (llvmpipe): measured on a 50 KB page, +100 MiB PSS and +0.8 s CPU per start (2.5x the CPU
    // of never) for no faster load, so there we never composite; WebGL and 3D transforms still
    // work. With a GPU, compositing there keeps scrolling, animation and video off the CPU.
    // Without one, compositing mode is off altogether too (choose_rendering_path).
    webkit_settings_set_hardware_acceleration_policy(settings.get(), gpu_available()
                                                                         ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

GObjectPtr<WebKitUserContentManager> make_content_manager(const WindowOptions& options) {
    auto manager = adopt_gobject(webkit_user_content_manager_new());
    for (const auto& script : options.init_scripts) {
        CPtr<WebKitUserScript, webkit_user_script_unref> user_script(webkit_user_script_new(
            script.source.c_str(),
            script.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(manager.get(), user_script.get());
    }
    return manager;
}

WebKitWebView* make_view(AppCore& app, const WindowOptions& options) {
    auto settings = make_settings(options);
    if (options.related_view) {
        // A related view shares its opener's process, context and content manager.
        return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", options.related_view, "settings",
                                            settings.get(), nullptr));
    }
    auto* context = app.web_context(options.incognito);
    if (!options.proxy_url.empty()) {
        CPtr<WebKitNetworkProxySettings, webkit_network_proxy_settings_free> proxy(
            webkit_network_proxy_settings_new(options.proxy_url.c_str(), nullptr));
        webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                               WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy.get());
    }
    auto manager = make_content_manager(options);
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        manager.get(), "settings", settings.get(), nullptr));
}

GtkHeaderBar* make_header(const WindowOptions& options) {
    auto* header = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_header_bar_set_show_close_button(header, TRUE);
    // GTK copies every window title into a header bar that serves as the title bar; an empty
    // custom title is what keeps the text hidden.
    if (options.hidden_title) gtk_header_bar_set_custom_title(header, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    else gtk_header_bar_set_title(header, options.title.c_str());
    if (options.title_bar_style != TitleBarStyle::Visible)
        gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(header)), "kiln-transparent");
    return header;
}

void install_transparent_style() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto provider = adopt_gobject(gtk_css_provider_new());
    gtk_css_provider_load_from_data(
        provider.get(), "headerbar.kiln-transparent { background: transparent; box-shadow: none; border: none; }", -1,
        nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Overlay: the header bar floats over the page, which reaches the top edge.
void lay_out(WindowCore& core) {
    core.header = make_header(core.options);
    if (core.options.title_bar_style != TitleBarStyle::Visible) install_transparent_style();
    if (core.options.title_bar_style == TitleBarStyle::Overlay) {
        auto* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(core.view));
        gtk_widget_set_valign(GTK_WIDGET(core.header), GTK_ALIGN_START);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(core.header));
        gtk_window_set_titlebar(core.window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        gtk_container_add(GTK_CONTAINER(core.window), overlay);
    } else {
        gtk_window_set_titlebar(core.window, GTK_WIDGET(core.header));
        gtk_container_add(GTK_CONTAINER(core.window), GTK_WIDGET(core.view));
    }
}

// GTK sizes a window's contents only when it is shown, and a page laid out at width 0 draws its
// canvases and charts at 0. A window built hidden is given its size now, as its first show
// would; the show sizes it again for real.
// The window's size is that of its contents: a separate title bar and the shadows come on top.
void lay_out_hidden(GtkWindow* window) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    GtkRequisition title_size{0, 0};
    auto* titlebar = gtk_window_get_titlebar(window);
    if (titlebar && gtk_widget_get_visible(titlebar)) {
        gtk_widget_get_preferred_size(titlebar, nullptr, &title_size);
        GtkAllocation title{0, 0, width, title_size.height};
        gtk_widget_size_allocate(titlebar, &title);
    }
    auto* content = gtk_bin_get_child(GTK_BIN(window));
    if (!content) return;
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(content, &minimum, nullptr);
    GtkAllocation allocation{0, title_size.height, std::max(width, minimum.width), std::max(height, minimum.height)};
    gtk_widget_size_allocate(content, &allocation);
}

void apply_geometry(WindowCore& core) {
    const auto& options = core.options;
    gtk_window_set_title(core.window, options.title.c_str());
    gtk_window_set_resizable(core.window, options.resizable);
    if (options.inner_size)
        gtk_window_set_default_size(core.window, static_cast<int>(options.inner_size->width),
                                    static_cast<int>(options.inner_size->height));
    if (options.min_inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(core.view), static_cast<int>(options.min_inner_size->width),
                                    static_cast<int>(options.min_inner_size->height));
    if (options.position)
        gtk_window_move(core.window, static_cast<int>(options.position->x), static_cast<int>(options.position->y));
    gtk_window_set_keep_above(core.window, options.always_on_top);
    if (options.maximized) gtk_window_maximize(core.window);
    gtk_window_set_accept_focus(core.window, TRUE);
    gtk_window_set_focus_on_map(core.window, options.focused);
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    auto core = core_of(widget);
    auto app = core ? core->app.lock() : nullptr;
    if (!app) return FALSE;
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    app->emit_window_event(Window(core), event);
    return event.close_prevented;
}

void on_destroy(GtkWidget* widget, gpointer) {
    auto core = core_of(widget);
    if (!core || core->destroyed.exchange(true)) return;
    forget_title_bar_paint(*core);
    auto app = core->app.lock();
    if (!app) return;
    WindowEvent event{WindowEvent::Kind::Destroyed};
    app->emit_window_event(Window(core), event);
    app->forget_window(core.get());
    // Like closing the last browser window: with no window left the application ends.
    if (app->window_list().empty() && !app->exiting) app->handle().exit(0);
}

// Attached to the window while it is fullscreen: what stepped aside for it, to come back after.
struct ChromeAside {
    bool header_hidden = false;   // the header bar, which may float over the page
    bool menubar_hidden = false;  // the menu bar
};
constexpr ObjectKey<ChromeAside> chrome_aside_key{"kiln-chrome-aside"};

// Attached to the view while one of its elements fills the window.
struct ElementFullscreen {
    // The user's own fullscreen was on before: it outlives the element's.
    bool window_was_fullscreen = false;
};
constexpr ObjectKey<ElementFullscreen> element_fullscreen_key{"kiln-element-fullscreen"};

GtkApplicationWindow* application_window(WindowCore& core) {
    return GTK_IS_APPLICATION_WINDOW(core.window) ? GTK_APPLICATION_WINDOW(core.window) : nullptr;
}

// Fullscreen, whether from the menu, a command or a page element, takes the whole screen: the
// bars step aside until it ends.
void put_chrome_aside(WindowCore& core) {
    if (attached(core.window, chrome_aside_key)) return;
    ChromeAside aside;
    aside.header_hidden = core.header && gtk_widget_get_visible(GTK_WIDGET(core.header));
    auto* window = application_window(core);
    aside.menubar_hidden = window && gtk_application_window_get_show_menubar(window);
    attach(core.window, chrome_aside_key, aside);
    if (aside.header_hidden) gtk_widget_hide(GTK_WIDGET(core.header));
    if (aside.menubar_hidden) gtk_application_window_set_show_menubar(window, FALSE);
}

void bring_chrome_back(WindowCore& core) {
    auto* state = attached(core.window, chrome_aside_key);
    if (!state) return;
    ChromeAside aside = *state;
    g_object_set_data(G_OBJECT(core.window), chrome_aside_key.name, nullptr);
    if (aside.header_hidden) gtk_widget_show(GTK_WIDGET(core.header));
    if (auto* window = application_window(core); window && aside.menubar_hidden)
        gtk_application_window_set_show_menubar(window, TRUE);
}

// Whether the window stays fullscreen once the element has left: only when the user had put it
// there before the element came.
bool end_element_fullscreen(WindowCore& core) {
    auto* element = attached(core.view, element_fullscreen_key);
    if (!element) return false;
    const bool window_stays = element->window_was_fullscreen && core.fullscreen;
    g_object_set_data(G_OBJECT(core.view), element_fullscreen_key.name, nullptr);
    if (!window_stays) bring_chrome_back(core);
    return window_stays;
}

bool shown_fullscreen(WindowCore& core) {
    auto* native = gtk_widget_get_window(GTK_WIDGET(core.window));
    return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// The page's element fullscreen takes the whole window. In a window that is fullscreen already
// the engine's own handling is left to run: it then neither waits for the window to change nor
// changes it when the element leaves.
gboolean on_enter_fullscreen(WebKitWebView* view, gpointer) {
    auto core = core_of(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    if (!core) return FALSE;
    const bool already = shown_fullscreen(*core);
    attach(view, element_fullscreen_key, ElementFullscreen{already});
    put_chrome_aside(*core);
    if (already) return FALSE;
    gtk_window_fullscreen(core->window);
    return TRUE;
}

gboolean on_leave_fullscreen(WebKitWebView* view, gpointer) {
    auto core = core_of(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    if (!core) return FALSE;
    if (end_element_fullscreen(*core)) return FALSE;
    gtk_window_unfullscreen(core->window);
    return TRUE;
}

// The page's own window.print() goes to the same dialog as the print command: one per window,
// without the engine's nested main loop (which would hold Quit and every signal until it ends).
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
    auto core = core_of(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    if (core && !core->destroyed) (void)open_print_dialog(core, operation);
    return TRUE;
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
    auto core = core_of(widget);
    if (!core) return FALSE;
    auto state = event->new_window_state;
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
        core->fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (core->fullscreen) put_chrome_aside(*core);
        // Left through the window manager or a window command: the element must not stay
        // stretched in a window that is no longer fullscreen.
        if (!core->fullscreen && attached(core->view, element_fullscreen_key)) {
            end_element_fullscreen(*core);
            const char* leave = "document.fullscreenElement && document.exitFullscreen()";
            webkit_web_view_evaluate_javascript(core->view, leave, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        if (!core->fullscreen) bring_chrome_back(*core);
    }
    core->maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    core->minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

GtkWidget* shown_menu_bar(GtkWidget* window) {
    GtkWidget* found = nullptr;
    gtk_container_forall(
        GTK_CONTAINER(window),
        [](GtkWidget* child, gpointer data) {
            if (GTK_IS_MENU_BAR(child) && gtk_widget_is_drawable(child)) *static_cast<GtkWidget**>(data) = child;
        },
        &found);
    return found;
}

bool is_menu_bar_key(GtkWidget* widget, const GdkEventKey* event) {
    char* text = nullptr;
    g_object_get(gtk_widget_get_settings(widget), "gtk-menu-bar-accel", &text, nullptr);
    GCharPtr accel(text);
    if (!accel || !*accel.get()) return false;
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
    gtk_accelerator_parse(accel.get(), &key, &modifiers);
    auto mask = gtk_accelerator_get_default_mod_mask();
    return key != 0 && event->keyval == key && (event->state & mask) == (static_cast<guint>(modifiers) & mask);
}

// GTK gives the menu-bar key (F10) to a header bar that serves as the title bar, which leaves
// the menu bar out of the keyboard's reach: here it opens the menu bar's first menu.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    if (!is_menu_bar_key(widget, event)) return FALSE;
    GtkWidget* bar = shown_menu_bar(widget);
    if (!bar) return FALSE;
    GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
    GtkWidget* first = items ? GTK_WIDGET(items->data) : nullptr;
    g_list_free(items);
    if (!first) return FALSE;
    gtk_widget_mnemonic_activate(first, FALSE);
    return TRUE;
}

gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer) {
    auto core = core_of(widget);
    auto app = core ? core->app.lock() : nullptr;
    if (!app) return FALSE;
    WindowEvent focus{event->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
    app->emit_window_event(Window(core), focus);
    return FALSE;
}

void connect_window(const std::shared_ptr<WindowCore>& core) {
    attach(core->window, kWindowCoreKey, std::weak_ptr<WindowCore>(core));
    g_signal_connect(core->window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(core->window, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(core->window, "window-state-event", G_CALLBACK(on_state), nullptr);
    g_signal_connect(core->window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(core->window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(core->window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(core->view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), nullptr);
    g_signal_connect(core->view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), nullptr);
    g_signal_connect(core->view, "print", G_CALLBACK(on_print), nullptr);
}

Result<Window> build_on_main(const std::shared_ptr<AppCore>& app, WindowOptions options) {
    for (auto& existing : app->window_list())
        if (existing->options.label == options.label)
            return Err{"a webview with label `" + options.label + "` already exists"};
    auto core = std::make_shared<WindowCore>();
    core->app = app;
    core->options = std::move(options);
    core->view = make_view(*app, core->options);
    if (core->options.configure_view && !core->options.related_view) core->options.configure_view(core->view);
    trace_step("view-created");
    core->window = app->gtk_app ? GTK_WINDOW(gtk_application_window_new(app->gtk_app))
                                : GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    give_own_window_group(core->window);
    lay_out(*core);
    apply_geometry(*core);
    if (core->options.title_bar_color) paint_title_bar(*core, *core->options.title_bar_color);
    if (core->options.theme != Theme::System) apply_theme_preference(core->options.theme);
    app->register_window(core);
    connect_window(core);
    app->attach_view(core);
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(core->window)));
    if (auto* titlebar = gtk_window_get_titlebar(core->window)) gtk_widget_show_all(titlebar);
    Window window(core);
    // Before the first show, so that restored geometry never appears as a jump.
    for (auto& plugin : app->plugins) plugin->on_window_created(window);
    // The load starts first, as in a plain window: the web process is still starting when the
    // hidden window gets its size, so the page's first layout already has it.
    if (!core->options.related_view) trace_step("navigation-start");
    if (!core->options.related_view) webkit_web_view_load_uri(core->view, core->options.url.resolve().c_str());
    if (!core->options.visible) lay_out_hidden(core->window);
    if (core->options.visible) gtk_widget_show(GTK_WIDGET(core->window));
    return window;
}

}

Result<Window> WindowBuilder::build() {
    auto app = app_;
    auto options = options_;
    return on_main_thread_only<Result<Window>>("Building a window",
                                               [&] { return build_on_main(app, std::move(options)); });
}

}
