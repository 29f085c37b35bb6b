/*
 * Builds the application's menu bar as a GMenu whose items activate GTK application actions.
 * Standard items map through a fixed table to built-in actions that act on the focused framework
 * window or on the whole application. Command items all share one string-parameter action whose
 * target is the item id, which reaches the handler set by on_menu_event. set_app_menu registers
 * the standard actions, ensures both command actions, drops the old command keys, then builds each
 * submenu. Keys that only label what the web view handles are cleared again after the bar is set.
 */
#include "framework/menu.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app_core.h"
#include "framework/context/icon.h"
#include "framework/plugins/shortcut_syntax.h"
#include "util/gobject_data.h"

#include <vector>

namespace vorn::kiln {

namespace {

// One row of the standard-item table; `action` is the name under app. that kStandardActions binds
// to a handler, so both tables must use the same names.
struct StandardEntry {
    StandardItem which;
    const char* action;
    const char* title;
    const char* accelerator;     // GTK form; empty for none
    bool shortcut_is_the_views;  // the web view handles the key itself; the menu only shows it
};

// Editing keys stay with the focused widget, so that pages and fields see them as usual.
constexpr StandardEntry kStandardItems[] = {
    {StandardItem::About, "about", "_About", "", false},
    {StandardItem::Hide, "hide", "_Hide", "", false},
    {StandardItem::Quit, "quit", "_Quit", "<Control>q", false},
    {StandardItem::CloseWindow, "close-window", "_Close Window", "<Control>w", false},
    {StandardItem::Undo, "undo", "_Undo", "<Control>z", true},
    {StandardItem::Redo, "redo", "_Redo", "<Shift><Control>z", true},
    {StandardItem::Cut, "cut", "Cu_t", "<Control>x", true},
    {StandardItem::Copy, "copy", "_Copy", "<Control>c", true},
    {StandardItem::Paste, "paste", "_Paste", "<Control>v", true},
    {StandardItem::SelectAll, "select-all", "Select _All", "<Control>a", true},
    {StandardItem::Fullscreen, "fullscreen", "Enter _Full Screen", "F11", false},
    {StandardItem::Minimize, "minimize", "Mi_nimize", "<Control>m", false},
    {StandardItem::Maximize, "maximize", "Ma_ximize", "", false},
};

// Linear search over the thirteen rows; a value missing from the table falls back to the About row
// rather than failing.
const StandardEntry& standard_entry(StandardItem which) {
    for (const auto& standard : kStandardItems)
        if (standard.which == which) return standard;
    return kStandardItems[0];
}

// Action callbacks receive the AppCore pointer passed to g_action_map_add_action_entries as user
// data.
AppCore* core_of(gpointer data) { return static_cast<AppCore*>(data); }

// The focused window of the application and its core, when it is one of the framework's.
std::shared_ptr<WindowCore> active_window(AppCore& core) {
    if (!core.gtk_app) return nullptr;
    GtkWindow* active = gtk_application_get_active_window(core.gtk_app);
    // The GTK active window is matched against the framework's list; a destroyed entry is skipped
    // even if its pointer still matches, and no match gives null.
    for (auto& window : core.window_list())
        if (window->window == active && !window->destroyed) return window;
    return nullptr;
}

void editing(gpointer data, const char* command) {
    // Editing goes to the focused web view's own editing commands; with no active framework window
    // nothing happens.
    if (auto window = active_window(*core_of(data))) webkit_web_view_execute_editing_command(window->view, command);
}

// The application's icon at the size the panel shows.
GObjectPtr<GdkPixbuf> about_logo() {
    constexpr int kSize = 128;
    Icon icon = app_icon();
    // g_bytes_new_static does not copy the pixels, so `full` borrows icon.rgba and must not
    // outlive `icon`; the scaled pixbuf has pixels of its own, which is why only it is returned.
    GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.byte_size()));
    // Eight bits per channel with alpha gives four bytes per pixel, so the row stride is width *
    // 4; a 256-pixel-wide icon has 1024-byte rows.
    auto full = adopt_gobject(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                        static_cast<int>(icon.width) * 4));
    return adopt_gobject(gdk_pixbuf_scale_simple(full.get(), kSize, kSize, GDK_INTERP_BILINEAR));
}

// The open About panel, until it is destroyed.
GtkWidget* about_panel = nullptr;

void on_about(GSimpleAction*, GVariant*, gpointer data) {
    auto& core = *core_of(data);
    auto window = active_window(core);
    // One panel: choosing the item again brings the open one forward.
    if (about_panel) {
        gtk_window_present(GTK_WINDOW(about_panel));
        return;
    }
    // GTK's standard panel with the program's name, icon and version.
    GtkWidget* about = gtk_about_dialog_new();
    // Recorded at once; the destroy handler clears it only while it still points at this panel.
    about_panel = about;
    g_signal_connect(about, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer) {
                         if (about_panel == gone) about_panel = nullptr;
                     }),
                     nullptr);
    auto* panel = GTK_ABOUT_DIALOG(about);
    gtk_about_dialog_set_program_name(panel, core.info.product_name.c_str());
    gtk_about_dialog_set_version(panel, core.info.version.c_str());
    gtk_about_dialog_set_logo(panel, about_logo().get());
    // Without an active framework window the panel has no parent and stands alone.
    if (window) gtk_window_set_transient_for(GTK_WINDOW(about), window->window);
    // Any response, the close button included, destroys the panel, and the destroy handler then
    // resets about_panel.
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(about));
}
void on_hide(GSimpleAction*, GVariant*, gpointer data) {
    // The nearest thing to hiding an application: its windows go to the task bar.
    for (auto& window : core_of(data)->window_list())
        if (!window->destroyed && gtk_widget_get_visible(GTK_WIDGET(window->window)))
            gtk_window_iconify(window->window);
}
void on_quit(GSimpleAction*, GVariant*, gpointer data) { core_of(data)->handle().exit(0); }
void on_close_window(GSimpleAction*, GVariant*, gpointer data) {
    if (auto window = active_window(*core_of(data))) gtk_window_close(window->window);
}
void on_undo(GSimpleAction*, GVariant*, gpointer data) { editing(data, WEBKIT_EDITING_COMMAND_UNDO); }
void on_redo(GSimpleAction*, GVariant*, gpointer data) { editing(data, WEBKIT_EDITING_COMMAND_REDO); }
void on_cut(GSimpleAction*, GVariant*, gpointer data) { editing(data, WEBKIT_EDITING_COMMAND_CUT); }
void on_copy(GSimpleAction*, GVariant*, gpointer data) { editing(data, WEBKIT_EDITING_COMMAND_COPY); }
void on_paste(GSimpleAction*, GVariant*, gpointer data) { editing(data, WEBKIT_EDITING_COMMAND_PASTE); }
void on_select_all(GSimpleAction*, GVariant*, gpointer data) { editing(data, WEBKIT_EDITING_COMMAND_SELECT_ALL); }
void on_fullscreen(GSimpleAction*, GVariant*, gpointer data) {
    // Toggles from the window's recorded fullscreen flag; the Status is discarded, so a refusal
    // passes silently.
    if (auto window = active_window(*core_of(data))) (void)Window(window).set_fullscreen(!window->fullscreen);
}
void on_minimize(GSimpleAction*, GVariant*, gpointer data) {
    if (auto window = active_window(*core_of(data))) gtk_window_iconify(window->window);
}
void on_maximize(GSimpleAction*, GVariant*, gpointer data) {
    if (auto window = active_window(*core_of(data))) (void)Window(window).toggle_maximize();
}

// Each name matches a StandardEntry action; the AppCore is their raw user data, so it must outlive
// these actions.
const GActionEntry kStandardActions[] = {
    {"about", on_about, nullptr, nullptr, nullptr, {}},
    {"hide", on_hide, nullptr, nullptr, nullptr, {}},
    {"quit", on_quit, nullptr, nullptr, nullptr, {}},
    {"close-window", on_close_window, nullptr, nullptr, nullptr, {}},
    {"undo", on_undo, nullptr, nullptr, nullptr, {}},
    {"redo", on_redo, nullptr, nullptr, nullptr, {}},
    {"cut", on_cut, nullptr, nullptr, nullptr, {}},
    {"copy", on_copy, nullptr, nullptr, nullptr, {}},
    {"paste", on_paste, nullptr, nullptr, nullptr, {}},
    {"select-all", on_select_all, nullptr, nullptr, nullptr, {}},
    {"fullscreen", on_fullscreen, nullptr, nullptr, nullptr, {}},
    {"minimize", on_minimize, nullptr, nullptr, nullptr, {}},
    {"maximize", on_maximize, nullptr, nullptr, nullptr, {}},
};

std::string command_action(const MenuItem& item) {
    // The item id becomes the action's string target; ref_sink takes the floating variant so
    // GVariantPtr can release it.
    GVariantPtr target(g_variant_ref_sink(g_variant_new_string(item.id.c_str())));
    // Yields a detailed name of the form app.<action>('<id>'), so activation passes the id as
    // parameter; disabled items point at the action created disabled, so GTK shows them inactive.
    GCharPtr name(g_action_print_detailed_name(
        (std::string("app.") + (item.enabled ? kMenuAction : kDisabledMenuAction)).c_str(), target.get()));
    return name.get();
}

void set_accels(GtkApplication* app, const std::string& action, const std::string& accelerator,
                const std::vector<std::string>& aliases = {}) {
    // The primary key comes first, then the aliases, ending with the nullptr GTK expects; the
    // pointers borrow the strings only for this call.
    std::vector<const char*> accels{accelerator.c_str()};
    for (const auto& alias : aliases) accels.push_back(alias.c_str());
    accels.push_back(nullptr);
    // Replaces whatever keys the action had before.
    gtk_application_set_accels_for_action(app, action.c_str(), accels.data());
}

// Actions whose accelerator the menu shows but leaves to the focused widget or the page.
using ShownOnly = std::vector<std::string>;

// Appends one item; the accelerator works only for enabled commands and the keys GTK owns.
Status append_item(GtkApplication* app, GMenu* section, const MenuItem& item, ShownOnly& shown_only) {
    GObjectPtr<GMenuItem> entry;
    if (item.kind == MenuItem::Kind::Command) {
        auto action = command_action(item);
        entry = adopt_gobject(g_menu_item_new(item.title.c_str(), action.c_str()));
        if (!item.accelerator.empty()) {
            auto accel = gtk_accelerator(item.accelerator);
            // A malformed key aborts the whole bar with an error naming the key and the item id.
            if (!accel) return Err{"the accelerator `" + item.accelerator + "` of `" + item.id + "`: " + accel.error()};
            // A disabled item, or one whose key belongs to the page, only shows its key and is
            // listed for clearing after the bar is set.
            if (item.enabled && !item.key_left_to_page) {
                set_accels(app, action, *accel, item.alias_keys);
            } else {
                g_menu_item_set_attribute(entry.get(), "accel", "s", accel->c_str());
                shown_only.push_back(action);
            }
        }
    } else {
        const auto& standard = standard_entry(item.standard);
        std::string action = std::string("app.") + standard.action;
        // An empty title falls back to the table's mnemonic title, such as "_Quit".
        entry = adopt_gobject(g_menu_item_new(item.title.empty() ? standard.title : item.title.c_str(), action.c_str()));
        // Keys the web view handles itself, the editing ones, are only shown; the rest, such as
        // <Control>q for Quit, are registered on the action; an empty table key does neither.
        if (*standard.accelerator && standard.shortcut_is_the_views) {
            g_menu_item_set_attribute(entry.get(), "accel", "s", standard.accelerator);
            shown_only.push_back(action);
        } else if (*standard.accelerator) {
            set_accels(app, action, standard.accelerator);
        }
    }
    g_menu_append_item(section, entry.get());
    return success();
}

// Separators become sections, the way GMenu draws them.
Result<GObjectPtr<GMenu>> build_submenu(GtkApplication* app, const Submenu& submenu, ShownOnly& shown_only) {
    auto menu = adopt_gobject(g_menu_new());
    auto section = adopt_gobject(g_menu_new());
    // Appends the current section only when it has items, so leading, trailing or doubled
    // separators leave no empty section: items A, separator, separator, B give two sections.
    auto close_section = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
            g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
        section = adopt_gobject(g_menu_new());
    };
    for (const auto& item : submenu.items) {
        if (item.kind == MenuItem::Kind::Separator) {
            close_section();
            continue;
        }
        // The first failing item stops the submenu, and its error reaches set_app_menu unchanged.
        if (auto added = append_item(app, section.get(), item, shown_only); !added) return Err{added.error()};
    }
    close_section();
    return menu;
}

// A bar set again takes the accelerators of the items it no longer has with it.
void forget_command_accels(GtkApplication* app) {
    // Lists each action that has keys, by detailed name; every command key was registered on a
    // name beginning with app.<kMenuAction>, so standard actions keep theirs.
    GStrvPtr actions(gtk_application_list_action_descriptions(app));
    std::string prefix = std::string("app.") + kMenuAction;
    const char* none[] = {nullptr};
    for (char** action = actions.get(); action && *action; ++action)
        if (g_str_has_prefix(*action, prefix.c_str())) gtk_application_set_accels_for_action(app, *action, none);
}

void ensure_action(GtkApplication* app, const char* name, bool enabled) {
    // An existing action is kept as it is, so its enabled state and the handler connected by
    // on_menu_event survive repeated calls.
    if (g_action_map_lookup_action(G_ACTION_MAP(app), name)) return;
    auto action = adopt_gobject(g_simple_action_new(name, G_VARIANT_TYPE_STRING));
    g_simple_action_set_enabled(action.get(), enabled);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
}

}

// Doubles each underscore so GTK shows it instead of taking it as a mnemonic mark: "save_as"
// becomes "save__as".
std::string literal_title(const std::string& text) {
    std::string title;
    for (char c : text) {
        if (c == '_') title += '_';
        title += c;
    }
    return title;
}

Result<std::string> gtk_accelerator(const std::string& accelerator) {
    TRY(shortcut, parse_shortcut(accelerator));
    unsigned mask = 0;
    if (shortcut->modifiers & Shortcut::Shift) mask |= GDK_SHIFT_MASK;
    if (shortcut->modifiers & Shortcut::Control) mask |= GDK_CONTROL_MASK;
    // Alt maps to GDK's MOD1 mask, where GTK 3 places the Alt key.
    if (shortcut->modifiers & Shortcut::Alt) mask |= GDK_MOD1_MASK;
    if (shortcut->modifiers & Shortcut::Super) mask |= GDK_SUPER_MASK;
    // Lowered so a shifted letter is named by its lower-case key with Shift carried in the mask.
    guint key = gdk_keyval_to_lower(static_cast<guint>(shortcut->keysym));
    GCharPtr name(gtk_accelerator_name(key, GdkModifierType(mask)));
    // A key GTK cannot name gives an empty string, reported as an error rather than registered.
    if (!name || !*name) return Err{std::string("no such key")};
    return std::string(name.get());
}

Status set_app_menu(const App& app, const std::vector<Submenu>& menus) {
    auto* gtk_app = app.gtk_application();
    // Menus need a running GTK application; before that the call fails rather than waiting.
    if (!gtk_app) return Err{std::string("the application is not running")};
    // Added again on every call; an action added under an existing name replaces it, so the
    // entries point at the current core.
    g_action_map_add_action_entries(G_ACTION_MAP(gtk_app), kStandardActions, G_N_ELEMENTS(kStandardActions),
                                    app.core().get());
    ensure_action(gtk_app, kMenuAction, true);
    ensure_action(gtk_app, kDisabledMenuAction, false);
    // Runs before the build so that the keys the new items register are not cleared afterwards.
    forget_command_accels(gtk_app);
    auto bar = adopt_gobject(g_menu_new());
    ShownOnly shown_only;
    for (const auto& submenu : menus) {
        // A failing submenu returns before the bar is replaced, so the earlier bar stays shown.
        TRY(menu, build_submenu(gtk_app, submenu, shown_only));
        g_menu_append_submenu(bar.get(), submenu.title.c_str(), G_MENU_MODEL(menu->get()));
    }
    gtk_application_set_menubar(gtk_app, G_MENU_MODEL(bar.get()));
    // GTK takes every shown accelerator as a key of the application; these go back to the view.
    const char* none[] = {nullptr};
    // Cleared only after the bar is set, so the keys GTK takes from it are the ones removed.
    for (const auto& action : shown_only) gtk_application_set_accels_for_action(gtk_app, action.c_str(), none);
    return success();
}

void on_menu_event(const App& app, MenuEventHandler handler) {
    auto* gtk_app = app.gtk_application();
    // Does nothing before the GTK application exists, so a handler set that early is dropped.
    if (!gtk_app) return;
    ensure_action(gtk_app, kMenuAction, true);
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(gtk_app), kMenuAction);
    // The handler holds the core only weakly, so the menu action does not keep the application
    // alive; once the core is gone, activations are ignored.
    struct Bound {
        std::weak_ptr<AppCore> app;
        MenuEventHandler handler;
    };
    // A handler set again replaces the one before.
    constexpr const char* kHandlerKey = "vorn-menu-handler";
    // The previous connection's id is stored on the action itself; zero means none, since GLib
    // never hands out a zero handler id.
    if (auto previous = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(action), kHandlerKey)))
        g_signal_handler_disconnect(action, previous);
    gulong connected = connect_owning(action, "activate",
                                      G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer data) {
                                          auto* self = static_cast<Bound*>(data);
                                          auto core = self->app.lock();
                                          if (!core || !target) return;
                                          // The handler gets a new App around the locked core and
                                          // the item id carried in the action's string target.
                                          self->handler(App(core), g_variant_get_string(target, nullptr));
                                      }),
                                      Bound{app.core(), std::move(handler)});
    g_object_set_data(G_OBJECT(action), kHandlerKey, GSIZE_TO_POINTER(connected));
}

}
