// Commands called the way a hostile page calls them: in floods and with arguments that do not
// read. The program answers every call and stays responsive.
#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>

#include "app/invoke/dispatcher.h"
#include "app/title_bar_color/title_bar_color.h"
#include "bar_colour_support.h"
#include "command_test_support.h"
#include "file_text.h"
#include "framework/builder.h"
#include "loopback_server.h"

namespace vorn::test {
namespace {

const std::string data_home = private_data_home();

kiln::Window open_window(const kiln::App& app, const std::string& label, const std::string& url) {
    auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external(url)).build();
    EXPECT_TRUE(window.ok()) << window.error();
    EXPECT_TRUE(wait_loaded(window->webview()));
    return *window;
}

// Counts changes of the dark-theme setting, which starts light.
struct DarkThemeChanges {
    int count = 0;
    GtkSettings* settings = gtk_settings_get_default();
    gulong handler = 0;

    DarkThemeChanges() {
        g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
        handler = g_signal_connect(
            settings, "notify::gtk-application-prefer-dark-theme",
            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); }), &count);
    }
    ~DarkThemeChanges() { g_signal_handler_disconnect(settings, handler); }
    DarkThemeChanges(const DarkThemeChanges&) = delete;
    DarkThemeChanges& operator=(const DarkThemeChanges&) = delete;
};

// Runs `scenario` with the application's command handler and a loaded page in window "vorn".
void on_page(const std::function<void(kiln::App, kiln::Window, const std::string& url)>& scenario) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>page</title><p>page</p>");
    kiln::Builder builder;
    builder.invoke_handler(invoke::invoke_handler);
    run_app(builder, [&](kiln::App app) { scenario(app, open_window(app, "vorn", server.url("/")), server.url("/")); });
}

std::vector<GtkWidget*> print_dialogs() {
    std::vector<GtkWidget*> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_PRINT_UNIX_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found.push_back(GTK_WIDGET(item->data));
    g_list_free(toplevels);
    return found;
}

// How often each answer came back from `count` calls of `command` made at once.
std::map<std::string, int> flood(WebKitWebView* view, const std::string& command, const std::string& args_js,
                                 int count) {
    auto settled = call_async_in(view,
                                 "const calls = [];"
                                 "for (let i = 0; i < " +
                                     std::to_string(count) +
                                     "; i++)"
                                     "  calls.push(__KILN_INTERNALS__.invoke(" +
                                     js_quote(command) + ", " + args_js +
                                     "));"
                                     "const all = await Promise.allSettled(calls);"
                                     "return all.map(s => s.status === 'fulfilled' ? 'ok' : String(s.reason));",
                                 std::chrono::seconds(30));
    std::map<std::string, int> answers;
    if (!settled) {
        answers["<no answer: " + settled.error() + ">"] = 1;
        return answers;
    }
    for (const auto& answer : nlohmann::json::parse(*settled)) ++answers[answer.get<std::string>()];
    return answers;
}

TEST(CommandFlood, PrintOpensOneDialogPerWindowAndAnswersTheRestAtOnce) {
    on_page([](kiln::App app, kiln::Window window, const std::string& url) {
        auto answers = flood(window.webview(), "plugin:webview|print", "{}", 200);
        EXPECT_EQ(answers,
                  (std::map<std::string, int>{{"a print dialog is already open for this window", 199}, {"ok", 1}}));
        EXPECT_EQ(print_dialogs().size(), 1u);

        // The window answers other commands while the dialog is open.
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(call_command(window.webview(), "set_zoom", "{percent: 100}"), resolved("null"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

        // Another window has a dialog of its own.
        auto other = open_window(app, "vorn-1", url);
        EXPECT_EQ(call_command(other.webview(), "plugin:webview|print"), resolved("null"));
        EXPECT_EQ(print_dialogs().size(), 2u);

        // Once the dialog is answered, the window may print again.
        for (auto* dialog : print_dialogs()) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_TRUE(run_until([] { return print_dialogs().empty(); }, std::chrono::seconds(5)));
        EXPECT_EQ(call_command(window.webview(), "plugin:webview|print"), resolved("null"));
        EXPECT_EQ(print_dialogs().size(), 1u);
        for (auto* dialog : print_dialogs()) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
}

TEST(CommandFlood, ThemeChangesTheSettingOnlyWhenTheValueChanges) {
    on_page([](kiln::App app, kiln::Window window, const std::string& url) {
        open_window(app, "vorn-1", url);
        DarkThemeChanges changes;
        EXPECT_EQ(flood(window.webview(), "update_theme_mode", "{mode: 'dark'}", 500),
                  (std::map<std::string, int>{{"ok", 500}}));
        EXPECT_EQ(changes.count, 1);
        gboolean dark = FALSE;
        g_object_get(changes.settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        EXPECT_TRUE(dark);
        EXPECT_EQ(flood(window.webview(), "update_theme_mode", "{mode: 'light'}", 10),
                  (std::map<std::string, int>{{"ok", 10}}));
        EXPECT_EQ(changes.count, 2);

        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(call_command(window.webview(), "set_zoom", "{percent: 100}"), resolved("null"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    });
}

// A page that flips the theme in a burst costs the main loop a few changes, not one per call,
// and ends on the mode it asked for last.
TEST(CommandFlood, ABurstOfThemeChangesEndsOnTheLastAndAppliesFew) {
    on_page([](kiln::App, kiln::Window window, const std::string&) {
        DarkThemeChanges changes;
        EXPECT_EQ(flood(window.webview(), "update_theme_mode", "{mode: i % 2 ? 'dark' : 'light'}", 2000),
                  (std::map<std::string, int>{{"ok", 2000}}));
        EXPECT_TRUE(run_until([&] { return *window.theme() == kiln::Theme::Dark; }, std::chrono::seconds(5)));
        EXPECT_LE(changes.count, 20);  // one in practice: the burst is read before the change runs
    });
}

// A page that sends thousands of bar colours at once gets every call answered; the bar and the
// remembered colour end on the last one, the file written off the main loop.
TEST(CommandFlood, ABurstOfBarColoursEndsOnTheLastInTheBarAndItsFile) {
    on_page([](kiln::App app, kiln::Window window, const std::string&) {
        const std::string file = *app.app_data_dir() + "/" + title_bar_color::kFileName;
        EXPECT_EQ(flood(window.webview(), "set_title_bar_color",
                        "i % 2 ? {red: 12, green: 34, blue: 56} : {red: 250, green: 220, blue: 40}", 3000),
                  (std::map<std::string, int>{{"ok", 3000}}));
        EXPECT_TRUE(run_until(
            [&] {
                return bar_colours_of(window).first == Rgb{12, 34, 56};
            },
            std::chrono::seconds(5)));
        EXPECT_TRUE(run_until([&] { return read_file(file) == "12,34,56"; }, std::chrono::seconds(5)))
            << read_file(file);
        // And again the other way, over what the first burst left.
        EXPECT_EQ(flood(window.webview(), "set_title_bar_color",
                        "i % 2 ? {red: 250, green: 220, blue: 40} : {red: 12, green: 34, blue: 56}", 1001),
                  (std::map<std::string, int>{{"ok", 1001}}));
        EXPECT_TRUE(run_until([&] { return read_file(file) == "12,34,56"; }, std::chrono::seconds(5)))
            << read_file(file);
        EXPECT_TRUE(run_until(
            [&] {
                return bar_colours_of(window).first == Rgb{12, 34, 56};
            },
            std::chrono::seconds(5)));
    });
}

// What a page's arguments turn into on the way in: a text that does not read is refused with
// the reader's message and changes nothing.
TEST(CommandFlood, ArgumentsThatDoNotReadAreRefusedWithTheReadersMessage) {
    on_page([](kiln::App app, kiln::Window window, const std::string& url) {
        EXPECT_EQ(call_command(window.webview(), "set_dock_badge_label", "{label: '\\ud800'}"),
                  rejected("invalid args `label` for command `set_dock_badge_label`: "
                           "lone leading surrogate in hex escape at line 1 column 17"));
        EXPECT_EQ(call_command(window.webview(), "set_dock_badge_label", "{label: 'ok'}"), resolved("null"));
    });
}

// The framework's own commands read their arguments with the same reader and say the same.
TEST(CommandFlood, PluginAndApplicationCommandsGiveTheSameMessageForTheSameText) {
    on_page([](kiln::App, kiln::Window window, const std::string&) {
        // The same text, with the key at the same place: the reader's complaint is the same.
        const Answer plugin = call_command(window.webview(), "plugin:window|set_title", "{value: '\\ud800'}");
        const Answer app = call_command(window.webview(), "set_dock_badge_label", "{label: '\\ud800'}");
        const std::string plugin_prefix = "invalid args `value` for command `plugin:window|set_title`: ";
        const std::string app_prefix = "invalid args `label` for command `set_dock_badge_label`: ";
        ASSERT_FALSE(plugin.ok);
        ASSERT_FALSE(app.ok);
        ASSERT_TRUE(plugin.payload.starts_with(plugin_prefix)) << plugin;
        ASSERT_TRUE(app.payload.starts_with(app_prefix)) << app;
        EXPECT_EQ(plugin.payload.substr(plugin_prefix.size()), app.payload.substr(app_prefix.size()));
        EXPECT_TRUE(app.payload.ends_with(" at line 1 column 17")) << app;
        EXPECT_EQ(call_command(window.webview(), "plugin:window|set_title", "{value: 5}"),
                  rejected("invalid args `value` for command `plugin:window|set_title`: "
                           "invalid type: integer `5`, expected a string"));
        EXPECT_EQ(call_command(window.webview(), "set_dock_badge_label", "{label: 5}"),
                  rejected("invalid args `label` for command `set_dock_badge_label`: "
                           "invalid type: integer `5`, expected a string"));
        EXPECT_EQ(call_command(window.webview(), "plugin:path|join", "{}"),
                  rejected("invalid args `paths` for command `plugin:path|join`: "
                           "command plugin:path|join missing required key paths"));
    });
}

}
}
