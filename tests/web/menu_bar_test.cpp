// The menu bar on a running application: its model and accelerators, and its items fired
// through the application's action group on real windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/menu/app_menu.h"
#include "app/menu/menu_events.h"
#include "app/state/multi_window_state.h"
#include "app/window/windows.h"
#include "framework/builder.h"
#include "framework/menu.h"
#include "framework/plugins/opener.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

using namespace vorn::menu;

// The label with its mnemonic marker, as the menu holds it.
std::string marked_label_of(GMenuModel* model, int index) {
    char* label = nullptr;
    g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    std::string text = label ? label : "";
    g_free(label);
    return text;
}

// The label as it shows: "_" marks the mnemonic, "__" is an underscore.
std::string shown(const std::string& marked) {
    // Walks the marked text one character at a time, and an underscore with a character after it
    // makes the loop skip to that next character and keep it: "_File" gives "File", and "my__ext"
    // keeps the second underscore and gives "my_ext". A lone underscore at the very end is kept,
    // since nothing follows it.
    std::string text;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (marked[i] == '_' && i + 1 < marked.size()) ++i;
        text += marked[i];
    }
    return text;
}

// Reads the stored label and strips its markers, so the tests compare labels as the user sees
// them.
std::string label_of(GMenuModel* model, int index) { return shown(marked_label_of(model, index)); }

// The item labels of a submenu across its sections, "|" between sections.
std::string items_of(GMenuModel* submenu) {
    // Each top-level item of a submenu must be a section link here. Every link comes back with its
    // own reference, so it is released after its labels are read. A one-section menu gives plain
    // "Back, Forward, Go Home" with no bar.
    std::string text;
    for (int s = 0; s < g_menu_model_get_n_items(submenu); ++s) {
        GMenuModel* section = g_menu_model_get_item_link(submenu, s, G_MENU_LINK_SECTION);
        if (s > 0) text += " | ";
        for (int i = 0; i < g_menu_model_get_n_items(section); ++i) text += (i ? ", " : "") + label_of(section, i);
        g_object_unref(section);
    }
    return text;
}

// Fills `contents` in step with the returned titles, so contents[i] holds the items of the menu
// titled titles[i]. It appends and never clears, so each case passes a fresh vector. A null menu
// bar gives no titles and leaves `contents` untouched.
std::vector<std::string> bar_of(GtkApplication* app, std::vector<std::string>* contents) {
    GMenuModel* bar = gtk_application_get_menubar(app);
    std::vector<std::string> titles;
    for (int i = 0; bar && i < g_menu_model_get_n_items(bar); ++i) {
        titles.push_back(label_of(bar, i));
        GMenuModel* submenu = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
        contents->push_back(items_of(submenu));
        g_object_unref(submenu);
    }
    return titles;
}

// The accelerator bound to the shared menu action with `id` as its string target, looked up by the
// detailed name that GLib prints for that action and target. The floating variant is sunk so the
// smart pointer owns it. An item with no binding gives "", which is how the tests state "no key".
std::string accel_of(GtkApplication* app, const std::string& id) {
    GVariantPtr target(g_variant_ref_sink(g_variant_new_string(id.c_str())));
    GCharPtr action(g_action_print_detailed_name("app.menu", target.get()));
    GStrvPtr accels(gtk_application_get_accels_for_action(app, action.get()));
    return accels && accels.get()[0] ? accels.get()[0] : "";
}

// The accelerators a submenu only shows (the "accel" attribute), in item order.
std::string shown_accels(GtkApplication* app, int menu) {
    // `menu` is a position on the bar, so 2 is Edit in the fixed title order. The bar is read
    // without a null check, so a menu must already be built.
    GMenuModel* bar = gtk_application_get_menubar(app);
    GMenuModel* submenu = g_menu_model_get_item_link(bar, menu, G_MENU_LINK_SUBMENU);
    std::string text;
    for (int s = 0; s < g_menu_model_get_n_items(submenu); ++s) {
        GMenuModel* section = g_menu_model_get_item_link(submenu, s, G_MENU_LINK_SECTION);
        for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
            char* accel = nullptr;
            // Items that carry no "accel" attribute add nothing, and they leave no separator
            // behind either.
            if (!g_menu_model_get_item_attribute(section, i, "accel", "s", &accel)) continue;
            auto label = label_of(section, i);
            // Editing keys stay with the view too; only the program's own items count here.
            if (label == "Undo" || label == "Redo" || label == "Cut" || label == "Copy" || label == "Paste" ||
                label == "Select All") {
                g_free(accel);
                continue;
            }
            text += (text.empty() ? "" : ", ") + std::string(accel);
            g_free(accel);
        }
        g_object_unref(section);
    }
    g_object_unref(submenu);
    return text;
}

// The string variant is floating, and the activation call takes it over. The id travels as the
// action's parameter and reaches whatever handler the app has set.
void activate(const kiln::App& app, const std::string& id) {
    g_action_group_activate_action(G_ACTION_GROUP(app.gtk_application()), kiln::kMenuAction,
                                   g_variant_new_string(id.c_str()));
}

// Rebuilds the menu four times on one app, once for each pairing of multi-window and find. The
// exact title list asserted after each build shows that a rebuild replaces the bar and never adds
// to it.
TEST(MenuBar, ItemsAndAcceleratorsFollowMultiWindowAndFind) {
    ASSERT_TRUE(ensure_gtk());
    kiln::Builder builder;
    run_app(builder, [](kiln::App app) {
        auto* gtk_app = app.gtk_application();
        // `file` and `edit` hold the expected text of the two menus that change with the flags, in
        // the " | " and ", " form that items_of produces.
        struct Case {
            bool multi_window, find;
            const char* file;
            const char* edit;
        } cases[] = {
            {true, true, "New Window | Close Window | Clear Cache & Restart",
             "Undo, Redo | Cut, Copy, Paste, Paste and Match Style, Select All | Find, Find Next, Find Previous | Copy "
             "URL"},
            {false, false, "Close Window | Clear Cache & Restart",
             "Undo, Redo | Cut, Copy, Paste, Paste and Match Style, Select All | Copy URL"},
            {false, true, "Close Window | Clear Cache & Restart",
             "Undo, Redo | Cut, Copy, Paste, Paste and Match Style, Select All | Find, Find Next, Find Previous | Copy "
             "URL"},
            {true, false, "New Window | Close Window | Clear Cache & Restart",
             "Undo, Redo | Cut, Copy, Paste, Paste and Match Style, Select All | Copy URL"},
        };
        for (const auto& c : cases) {
            // Tags any failure with the two flags as digits, "10" for multi-window without find,
            // so a failing case can be told apart.
            SCOPED_TRACE(std::to_string(c.multi_window) + std::to_string(c.find));
            // Passes no extension items, so the bar keeps its seven menus and no Extensions menu
            // appears.
            ASSERT_TRUE(build_app_menu(app, c.multi_window, c.find, {}).ok());
            std::vector<std::string> contents;
            auto titles = bar_of(gtk_app, &contents);
            ASSERT_EQ(titles,
                      (std::vector<std::string>{"Vorn", "File", "Edit", "View", "Navigation", "Window", "Help"}));
            EXPECT_EQ(contents[0], "Vorn | Hide | Quit");
            EXPECT_EQ(contents[1], c.file);
            EXPECT_EQ(contents[2], c.edit);
            EXPECT_EQ(contents[3],
                      "Reload | Zoom In, Zoom Out, Actual Size | Enter Full Screen | Toggle Developer Tools");
            EXPECT_EQ(contents[4], "Back, Forward, Go Home");
            EXPECT_EQ(contents[5], "Minimize, Maximize | Toggle Always on Top | Close Window");
            EXPECT_EQ(contents[6], "Built with Vorn V3.20.0");
            // New Window gets its key only when the app allows more than one window. With one
            // window the item is missing from File, and it has no binding either.
            EXPECT_EQ(accel_of(gtk_app, "new_window"), c.multi_window ? "<Primary>n" : "");
            // The find keys reach the page, whose find script answers them after its own handlers.
            for (const char* id : {"find", "find_next", "find_previous"}) EXPECT_EQ(accel_of(gtk_app, id), "") << id;
            // The Edit menu still shows the find keys as its attribute, for every item whose key
            // is left to the page. Only the find flag decides whether they appear.
            EXPECT_EQ(shown_accels(gtk_app, 2), c.find ? "<Primary>f, <Primary>g, <Primary><Shift>g" : "");
        }
        // The keys the application itself binds. An empty string means the item exists but has no
        // binding.
        const std::pair<const char*, const char*> accels[] = {
            {"clear_cache_restart", "<Primary><Shift>BackSpace"},
            {"paste_and_match_style", "<Primary><Shift><Alt>v"},
            {"copy_url", "<Primary>l"},
            {"reload", "<Primary>r"},
            {"zoom_in", "<Primary>equal"},
            {"zoom_out", "<Primary>minus"},
            {"zoom_reset", "<Primary>0"},
            {"go_back", "<Primary>bracketleft"},
            {"go_forward", "<Primary>bracketright"},
            {"go_home", "<Primary><Shift>h"},
            {"always_on_top", ""},
            {"toggle_devtools", ""},  // disabled: shown, never fired
        };
        // The id is streamed into the failure message, so a mismatch names the item at fault.
        for (const auto& [id, accel] : accels) EXPECT_EQ(accel_of(gtk_app, id), accel) << id;
        // Editing keys stay with the focused web view or field.
        GStrvPtr copy_keys(gtk_application_get_accels_for_action(gtk_app, "app.copy"));
        EXPECT_EQ(copy_keys.get()[0], nullptr);
        GStrvPtr quit_keys(gtk_application_get_accels_for_action(gtk_app, "app.quit"));
        EXPECT_STREQ(quit_keys.get()[0], "<Primary>q");
        // The action that disabled items point at is itself disabled, so activating one is dropped
        // before any handler runs.
        EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(gtk_app), kiln::kDisabledMenuAction));
    });
}

// Registers two handlers in turn. Each id must land only with the handler that was current when it
// fired.
TEST(MenuBar, AHandlerSetAgainReplacesTheFirst) {
    ASSERT_TRUE(ensure_gtk());
    std::vector<std::string> first, second;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // Uses neither multi-window nor find, so the items fired below are all present.
        ASSERT_TRUE(build_app_menu(app, false, false, {}).ok());
        kiln::on_menu_event(app, [&](kiln::App, const std::string& id) { first.push_back(id); });
        activate(app, "reload");
        kiln::on_menu_event(app, [&](kiln::App, const std::string& id) { second.push_back(id); });
        activate(app, "zoom_in");
        // A disabled item never reaches a handler.
        g_action_group_activate_action(G_ACTION_GROUP(app.gtk_application()), kiln::kDisabledMenuAction,
                                       g_variant_new_string("toggle_devtools"));
    });
    EXPECT_EQ(first, std::vector<std::string>{"reload"});
    EXPECT_EQ(second, std::vector<std::string>{"zoom_in"});
}

TEST(MenuBar, ExtensionItemsGetTheirOwnMenuBeforeWindow) {
    // Builds only the menu descriptions, without GTK or an app. The extension command's prefix and
    // id are enough to make an Extensions menu appear between Navigation and Window.
    auto menus = app_menus(false, false, {kiln::MenuItem::command("extension_settings:abc", "Tidy Tabs")});
    std::vector<std::string> titles;
    // Titles carry mnemonic markers, so they are stripped before the comparison.
    for (const auto& menu : menus) titles.push_back(shown(menu.title));
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Vorn", "File", "Edit", "View", "Navigation", "Extensions", "Window", "Help"}));
}

std::string clipboard_text() {
    GCharPtr text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    return text ? text.get() : "<none>";
}

// Records what the menu handler asks of the outside world instead of clearing data, restarting or
// opening pages. The other services stay real.
struct Fakes {
    int clears = 0;
    int restarts = 0;
    bool clear_succeeds = false;
    std::vector<std::string> extension_pages;

    // Each lambda captures `this`, so the Fakes object must outlive every handler that holds these
    // services. In the tests it is declared before run_app.
    MenuServices services() {
        MenuServices services = real_menu_services();
        // Answers at once, with whatever `clear_succeeds` holds at the moment of the call. Setting
        // that flag between activations therefore changes the next outcome.
        services.clear_website_data = [this](WebKitWebView* view, std::function<void(bool)> done) {
            EXPECT_NE(view, nullptr);
            ++clears;
            done(clear_succeeds);
        };
        services.restart = [this] { ++restarts; };
        services.open_extension_settings = [this](const kiln::App&, const std::string& id) {
            extension_pages.push_back(id);
        };
        return services;
    }
};

TEST(MenuBar, ItemsActOnTheMainWindowWhenNoneIsFocused) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>menu</title><p>menu page</p><p>menu again</p>");
    Fakes fakes;
    std::vector<std::string> opened;
    kiln::Builder builder;
    // The opener plugin only records the URI it is asked to open and reports success, so Help
    // never starts a browser.
    builder.plugin(kiln::make_opener_plugin({[&](const std::string& uri) -> Status {
        opened.push_back(uri);
        return success();
    }}));
    run_app(builder, [&](kiln::App app) {
        auto config = site_config(server.url("/"), [](config::WindowConfig& w, config::VornConfig& c) {
            c.multi_window = true;
            w.enable_find = true;
        });
        // The multi-window state is installed before the menu and the handler, since New Window
        // needs it to open a window.
        app.emplace<state::MultiWindowState>(framework_config(), config);
        ASSERT_TRUE(build_app_menu(app, true, true, {}).ok());
        // The services are copied into the handler by init-capture. The fakes' counters are still
        // shared through the captured `this`.
        kiln::on_menu_event(app, [&, services = fakes.services()](kiln::App app, const std::string& id) {
            handle_menu_event(app, id, services);
        });
        // No window yet: nothing happens and nothing breaks; Help needs none.
        activate(app, "reload");
        activate(app, "copy_url");
        activate(app, "vorn_help");
        EXPECT_EQ(opened, std::vector<std::string>{"https://github.com/vorn-lystrand/vorn"});

        // The window is created and loaded but never shown or focused. target_window must still
        // pick it as the fallback target.
        auto main = window::create_main_window(app, config, framework_config(), "vorn");
        ASSERT_TRUE(main.ok()) << main.error();
        ASSERT_TRUE(wait_loaded(main->webview()));
        EXPECT_EQ(target_window(app), std::optional<kiln::Window>(*main));

        // Putting a known value first ensures the check below cannot pass on a URL left over from
        // before.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
        activate(app, "copy_url");
        EXPECT_EQ(clipboard_text(), server.url("/"));

        // Zoom is stored by the page under "htmlZoom" in localStorage. Its first write turns the
        // value from null to a string, and zoom-in must leave it away from "100%".
        activate(app, "zoom_in");
        EXPECT_TRUE(
            run_until([&] { return eval_text(main->webview(), "localStorage.getItem('htmlZoom')") != "null"; }, 5s));
        auto zoomed = eval_text(main->webview(), "localStorage.getItem('htmlZoom')");
        EXPECT_NE(zoomed, "\"100%\"");
        // Reset must bring the value back to "100%", and then one step out from there must reach
        // "90%".
        activate(app, "zoom_reset");
        EXPECT_TRUE(run_until(
            [&] { return eval_text(main->webview(), "localStorage.getItem('htmlZoom')") == "\"100%\""; }, 5s));
        activate(app, "zoom_out");
        EXPECT_TRUE(
            run_until([&] { return eval_text(main->webview(), "localStorage.getItem('htmlZoom')") == "\"90%\""; }, 5s));

        // The find items drive the page's find bar.
        activate(app, "find");
        // The find bar opens inside the page asynchronously, so the state is polled and not read
        // once.
        EXPECT_TRUE(run_until([&] { return eval_text(main->webview(), "vornFind.getState().isOpen") == "true"; }, 5s));
        ASSERT_TRUE(eval_in(main->webview(), "vornFind.search('menu'); 0").ok());
        // The search text occurs in two paragraphs of the page. The three steps run through the
        // page's find script, and the test waits for the active match index it ends on.
        activate(app, "find_next");
        activate(app, "find_previous");
        activate(app, "find_previous");
        EXPECT_TRUE(run_until([&] { return eval_text(main->webview(), "vornFind.getState().activeIndex") == "1"; }, 5s));

        // Two signals prove a real reload: the server sees a new request, and the marker set in
        // the old page is gone from the new one.
        auto loads = server.requests().size();
        ASSERT_TRUE(eval_in(main->webview(), "window.marker = 1").ok());
        activate(app, "reload");
        EXPECT_TRUE(run_until([&] { return server.requests().size() > loads; }, 5s));
        ASSERT_TRUE(wait_loaded(main->webview()));
        EXPECT_TRUE(
            run_until([&] { return eval_text(main->webview(), "typeof window.marker") == "\"undefined\""; }, 5s));

        // Each activation flips the flag, so two activations bring it back to its first value.
        EXPECT_FALSE(*main->is_always_on_top());
        activate(app, "always_on_top");
        EXPECT_TRUE(*main->is_always_on_top());
        activate(app, "always_on_top");
        EXPECT_FALSE(*main->is_always_on_top());

        // A failed clear starts nothing again; a successful one restarts once.
        activate(app, "clear_cache_restart");
        EXPECT_EQ(fakes.clears, 1);
        EXPECT_EQ(fakes.restarts, 0);
        fakes.clear_succeeds = true;
        activate(app, "clear_cache_restart");
        EXPECT_EQ(fakes.restarts, 1);

        // The handler strips the "extension_settings:" prefix and passes on only the id. The
        // unknown id that follows adds nothing and raises nothing.
        activate(app, "extension_settings:tidy@example");
        activate(app, "no_such_item");
        EXPECT_EQ(fakes.extension_pages, std::vector<std::string>{"tidy@example"});

        // The new window is looked up by the name "vorn-1", the next name after "vorn".
        activate(app, "new_window");
        auto second = wait_window(app, "vorn-1", 10s);
        ASSERT_TRUE(second.has_value());
    });
}

// With two windows open, the one the window manager makes active must be the target, rather than
// the first one created.
TEST(MenuBar, TheFocusedWindowIsTheTarget) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>one</p>");
    server.serve("/two", "<!doctype html><p>two</p>");
    Fakes fakes;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto config = site_config(server.url("/"));
        ASSERT_TRUE(build_app_menu(app, false, false, {}).ok());
        kiln::on_menu_event(app, [&, services = fakes.services()](kiln::App app, const std::string& id) {
            handle_menu_event(app, id, services);
        });
        auto main = window::create_main_window(app, config, framework_config(), "vorn");
        auto other = window::create_main_window(app, config, framework_config(), "vorn-1");
        ASSERT_TRUE(main.ok() && other.ok());
        // Navigation is started only once the window's first load has finished, and the URL is
        // then polled because navigation runs asynchronously.
        ASSERT_TRUE(wait_loaded(other->webview()));
        ASSERT_TRUE(other->navigate(server.url("/two")).ok());
        ASSERT_TRUE(main->show().ok() && other->show().ok());
        ASSERT_TRUE(other->set_focus().ok());
        // Activation comes from the window manager, so it gets its own wait time rather than the
        // fixed seconds used for page loads.
        ASSERT_TRUE(run_until([&] { return gtk_window_is_active(other->gtk_window()); }, kWindowManagerWait));
        EXPECT_EQ(target_window(app), std::optional<kiln::Window>(*other));
        ASSERT_TRUE(run_until([&] { return common::page_url(*other) == server.url("/two"); }, 5s));
        activate(app, "copy_url");
        EXPECT_EQ(clipboard_text(), server.url("/two"));
        activate(app, "always_on_top");
        // Only the focused window changes. The other window's flag stays off.
        EXPECT_TRUE(*other->is_always_on_top());
        EXPECT_FALSE(*main->is_always_on_top());
    });
}

// The first widget of `type` inside `widget`, internal children (the window's menu bar) included.
GtkWidget* find_widget(GtkWidget* widget, GType type) {
    // A depth-first search that returns the first match. Because it uses gtk_container_forall, the
    // walk also enters internal children that gtk_container_foreach would skip. Once a match is
    // found, the callback stops descending into further siblings.
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    struct Search {
        GType type;
        GtkWidget* found = nullptr;
    } search{type};
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            auto* search = static_cast<Search*>(data);
            if (!search->found) search->found = find_widget(child, search->type);
        },
        &search);
    return search.found;
}

// Needs a shown window with real key events, so it covers mnemonics, accelerators, F10 and the
// title bar's button together.
TEST(MenuBar, TheKeyboardReachesTheBarAndItsItems) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>keys</title><p>keys</p>");
    std::vector<std::string> fired;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto config = site_config(server.url("/"),
                                  [](config::WindowConfig&, config::VornConfig& c) { c.multi_window = true; });
        app.emplace<state::MultiWindowState>(framework_config(), config);
        ASSERT_TRUE(build_app_menu(app, true, true,
                                   {kiln::MenuItem::command("extension_settings:x", kiln::literal_title("my_ext"))})
                        .ok());
        kiln::on_menu_event(app, [&](kiln::App, const std::string& id) { fired.push_back(id); });

        // Each menu and each item but About has a mnemonic, none used twice on one level.
        GMenuModel* bar = gtk_application_get_menubar(app.gtk_application());
        // Mnemonic letters are compared in lower case. A false `.second` from insert means the
        // letter was already used on this level.
        std::set<char> bar_keys;
        for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) {
            auto title = marked_label_of(bar, i);
            auto mark = title.find('_');
            ASSERT_NE(mark, std::string::npos) << title;
            EXPECT_TRUE(bar_keys.insert(static_cast<char>(g_ascii_tolower(title[mark + 1]))).second) << title;
            GMenuModel* submenu = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
            std::set<char> item_keys;
            for (int section = 0; section < g_menu_model_get_n_items(submenu); ++section) {
                GMenuModel* items = g_menu_model_get_item_link(submenu, section, G_MENU_LINK_SECTION);
                for (int item = 0; item < g_menu_model_get_n_items(items); ++item) {
                    auto label = marked_label_of(items, item);
                    // The About item is labelled with the bare program name and has no marker.
                    if (label == "Vorn") continue;     // About
                    // The extension title is escaped, so its underscores are doubled. find('_')
                    // would take the escape for a mnemonic, which is why the item is skipped here
                    // and checked with shown() below.
                    if (label == "my__ext") continue;  // a name from elsewhere shows as it stands
                    auto at = label.find('_');
                    ASSERT_NE(at, std::string::npos) << label;
                    EXPECT_TRUE(item_keys.insert(static_cast<char>(g_ascii_tolower(label[at + 1]))).second) << label;
                }
                g_object_unref(items);
            }
            g_object_unref(submenu);
        }
        EXPECT_EQ(shown("my__ext"), "my_ext");

        // The language is set before the window is built, so the title bar's text is created in
        // Chinese. It is unset again at the end of the test.
        setenv("LANGUAGE", "zh_CN", 1);
        auto main = window::create_main_window(app, config, framework_config(), "vorn");
        ASSERT_TRUE(main.ok()) << main.error();
        ASSERT_TRUE(main->show().ok());
        ASSERT_TRUE(wait_loaded(main->webview()));
        auto* window = GTK_WIDGET(main->gtk_window());

        // Ctrl++ as most keyboards type it, and the keypad's + and -, zoom like Ctrl+= and Ctrl+-.
        const auto control = GDK_CONTROL_MASK;
        // Zoom arrives by several key combinations: shifted plus, the keypad's plus and minus, and
        // plain Ctrl+=. The handler must see all four in the order they were typed.
        key_tap_in(window, GDK_KEY_plus, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
        key_tap_in(window, GDK_KEY_KP_Add, control);
        key_tap_in(window, GDK_KEY_KP_Subtract, control);
        key_tap_in(window, GDK_KEY_equal, control);
        EXPECT_TRUE(run_until([&] { return fired.size() >= 4; }, 2s));
        EXPECT_EQ(fired, (std::vector<std::string>{"zoom_in", "zoom_in", "zoom_out", "zoom_in"}));

        // F10 opens the menu bar at its first menu.
        GtkWidget* menubar = find_widget(window, GTK_TYPE_MENU_BAR);
        ASSERT_NE(menubar, nullptr);
        // Nothing may be selected before F10, otherwise the check after the key would prove
        // nothing.
        EXPECT_EQ(gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menubar)), nullptr);
        key_tap_in(window, GDK_KEY_F10);
        EXPECT_TRUE(run_until([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menubar)) != nullptr; }, 2s));
        // Closing the bar again ends the menu's keyboard grab before the next checks.
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(menubar));

        // The "+" of the title bar says what it does, in the user's language, also to a screen reader.
        GtkWidget* plus = nullptr;
        // The header bar's button is polled for, because it and its tooltip may not exist at
        // first. The loop also keeps the found button in `plus`.
        EXPECT_TRUE(run_until(
            [&] {
                return (plus = find_widget(GTK_WIDGET(main->header_bar()), GTK_TYPE_BUTTON)) &&
                       gtk_widget_get_tooltip_text(plus);
            },
            2s));
        ASSERT_NE(plus, nullptr);
        GCharPtr tooltip(gtk_widget_get_tooltip_text(plus));
        EXPECT_STREQ(tooltip.get(), "新建窗口");
        // The accessible name must match the tooltip, so a screen reader announces the same
        // localized text.
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(plus)), "新建窗口");
        unsetenv("LANGUAGE");
    });
}

}
}
