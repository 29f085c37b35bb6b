// Commands called the way a hostile page calls them: in floods and with arguments that do not
// read. The program answers every call and stays responsive.
#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>

#include "app/invoke/dispatcher.h"
#include "command_test_support.h"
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
    auto settled = call_async_in(view, "const calls = [];"
                                       "for (let i = 0; i < " + std::to_string(count) + "; i++)"
                                       "  calls.push(__KILN_INTERNALS__.invoke(" + js_quote(command) + ", " + args_js + "));"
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
        EXPECT_EQ(answers, (std::map<std::string, int>{{"a print dialog is already open for this window", 199},
                                                       {"ok", 1}}));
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
        auto* settings = gtk_settings_get_default();
        g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
        int changes = 0;
        gulong handler = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                          G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); }),
                                          &changes);
        EXPECT_EQ(flood(window.webview(), "update_theme_mode", "{mode: 'dark'}", 500),
                  (std::map<std::string, int>{{"ok", 500}}));
        EXPECT_EQ(changes, 1);
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        EXPECT_TRUE(dark);
        EXPECT_EQ(flood(window.webview(), "update_theme_mode", "{mode: 'light'}", 10),
                  (std::map<std::string, int>{{"ok", 10}}));
        EXPECT_EQ(changes, 2);

        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(call_command(window.webview(), "set_zoom", "{percent: 100}"), resolved("null"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        g_signal_handler_disconnect(settings, handler);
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

}
}
