// The page commands through the real bridge, in the real engine.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <functional>

#include "app/invoke/dispatcher.h"
#include "app/download/last_download.h"
#include "app/state/window_state_saver.h"
#include "app/state/multi_window_state.h"
#include "bar_colour_support.h"
#include "command_test_support.h"
#include "framework/app_core.h"
#include "framework/builder.h"
#include "file_text.h"
#include "loopback_server.h"
#include "private_session_bus.h"

namespace vorn::test {
namespace {

// The page every test serves at "/": a tiny complete document, so each window loads quickly and
// has a page for the bridge to run in.
const char* blank_page = "<!doctype html><title>page</title><p>page</p>";

// A notification is answered once a server has taken it: one runs on the test's own bus.
const bool bus_installed = (use_private_session_bus(), true);

// Read once for the whole file; the title-bar colour file and the downloads folder are both found
// under this directory.
const std::string data_home = private_data_home();

// Builds the whole message the argument parser gives for a bad key, so rows compare exact text;
// e.g. invalid("set_zoom", "percent", "x") gives "invalid args `percent` for command `set_zoom`:
// x".
std::string invalid(const std::string& command, const std::string& key, const std::string& cause) {
    return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

// Builds a window on an external address and waits for its first load; a failed build or load is
// reported through EXPECT, so the calling test goes on rather than stopping here.
kiln::Window open_window(const kiln::App& app, const std::string& label, const std::string& url) {
    auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external(url)).build();
    EXPECT_TRUE(window.ok()) << window.error();
    EXPECT_TRUE(wait_loaded(window->webview()));
    return *window;
}

// Installs the application's own invoke handler, so page calls reach the real command table and
// its argument parsing.
kiln::Builder command_builder() {
    kiln::Builder builder;
    builder.invoke_handler(invoke::invoke_handler);
    return builder;
}

// One command call from the page and the answer it must get, in the order they run.
struct CommandRow {
    // Shown through SCOPED_TRACE, so a failing check names the row it came from.
    const char* name;
    std::string command;
    std::string args;
    Answer answer;
    // Checked only when set; rows after a rejected set_zoom still expect 1.5, which shows a
    // refused call leaves the last accepted level in place.
    std::optional<double> zoom = std::nullopt;  // the view's zoom level afterwards
    // Runs just before the row's call, so a row can change the application's state first, e.g. by
    // adding an empty LastDownload.
    std::function<void(kiln::App&)> before = nullptr;
};

// std::to_string gives six decimals, e.g. zoom_args(250) is "{percent: 250.000000}", which the
// page still reads as a number.
std::string zoom_args(double percent) { return "{percent: " + std::to_string(percent) + "}"; }

// All rows share one window and run in order, so each sees what earlier rows left: the zoom level,
// the badge, and notification n-1 sent before it is closed. The expected levels show the limits:
// 250% ends at 2.0 and 10% at 0.3.
TEST(PageCommands, AnswerThroughTheBridge) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", blank_page);
    const CommandRow rows[] = {
        // Names outside the table, even by case only, are the framework's "not found".
        {"name differing by case", "Set_zoom", "{percent: 100}", rejected("command Set_zoom not found")},
        {"unknown name", "open_window", "{}", rejected("command open_window not found")},
        {"zoom 250%", "set_zoom", zoom_args(250), resolved("null"), 2.0},
        {"zoom 10%", "set_zoom", zoom_args(10), resolved("null"), 0.3},
        {"zoom 100%", "set_zoom", zoom_args(100), resolved("null"), 1.0},
        {"zoom 150%", "set_zoom", zoom_args(150), resolved("null"), 1.5},
        {"zoom as a string", "set_zoom", "{percent: '80'}",
         rejected(invalid("set_zoom", "percent", "invalid type: string \"80\", expected f64")), 1.5},
        {"zoom missing", "set_zoom", "{}",
         rejected(invalid("set_zoom", "percent", "command set_zoom missing required key percent")), 1.5},
        {"navigate with a capital", "webview_navigate", "{action: 'Back'}",
         rejected("Unknown webview_navigate action 'Back' (expected reload|back|forward|home)")},
        {"badge label too long", "set_dock_badge_label", "{label: 'abcdefghijklmnopq'}",
         rejected("Badge label must be 16 characters or fewer")},
        {"badge count as a string", "set_dock_badge", "{count: '3'}",
         rejected(invalid("set_dock_badge", "count", "invalid type: string \"3\", expected i64"))},
        {"badge incremented", "increment_dock_badge", "{}", resolved("null")},
        {"badge cleared", "clear_dock_badge", "{}", resolved("null")},
        {"badge count null", "set_dock_badge", "{count: null}", resolved("null")},
        {"badge label left out", "set_dock_badge_label", "{}", resolved("null")},
        {"notification sent", "send_notification", "{params: {id: 'n-1', title: 'T', body: 'B', icon: ''}}",
         resolved(R"({"nativeClick":false,"suppressed":false})")},
        {"notification id with a space", "send_notification", "{params: {id: 'a b', title: 'T', body: 'B', icon: ''}}",
         rejected("Notification id must be alphanumeric, '-' or '_'")},
        {"notification without icon", "send_notification", "{params: {id: 'x', title: 'T', body: 'B'}}",
         rejected(invalid("send_notification", "params", "missing field `icon`"))},
        {"notification closed with empty id", "close_notification", "{id: ''}",
         rejected("Notification id must be 1-64 characters")},
        {"notification closed", "close_notification", "{id: 'n-1'}", resolved("null")},
        {"reveal without download state", "reveal_download", "{}", rejected("No finished download to show")},
        {"reveal with nothing finished", "reveal_download", "{}", rejected("No finished download to show"),
         std::nullopt, [](kiln::App& app) { app.emplace<download::LastDownload>(); }},
        // The async commands read their arguments in their task.
        {"download without url", "download_file", "{params: {filename: 'x.txt'}}",
         rejected(invalid("download_file", "params", "missing field `url`"))},
        {"theme mode as a number", "update_theme_mode", "{mode: 1}",
         rejected(invalid("update_theme_mode", "mode", "invalid type: integer `1`, expected a string"))},
    };
    // The private bus has to be in place before the fake notification server starts on it, or
    // "notification sent" would never be answered.
    ASSERT_TRUE(bus_installed);
    // The server has to be listening before the app runs; otherwise send_notification waits for an
    // answer that never comes.
    auto notifications = fake_notification_server(1);
    ASSERT_TRUE(notifications->ready());
    auto builder = command_builder();
    run_app(builder, [&](kiln::App app) {
        auto window = open_window(app, "vorn", server.url("/"));
        auto* view = window.webview();
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            // The hook runs before the call, so the answer reflects the state it set up.
            if (row.before) row.before(app);
            EXPECT_EQ(call_command(view, row.command, row.args), row.answer);
            if (row.zoom) {
                // The level is read back from the engine itself, not from the command's answer,
                // which is only null.
                EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), *row.zoom);
            }
        }
    });
}

// The extra window is painted first, so the colour file must still be missing afterwards; only the
// main window "vorn" writes it.
TEST(PageCommands, TitleBarColourPaintsTheBarAndOnlyTheMainWindowRemembersIt) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", blank_page);
    // Removed first, so a file left by an earlier run cannot satisfy the checks below.
    const std::string color_file = data_home + "/" + test_app_info().identifier + "/title-bar-color.txt";
    std::filesystem::remove(color_file);
    auto builder = command_builder();
    run_app(builder, [&](kiln::App app) {
        auto main = open_window(app, "vorn", server.url("/"));
        auto extra = open_window(app, "vorn-1", server.url("/"));
        // Text colour on a dark bar.
        const Rgb white{255, 255, 255};
        // Text colour on a light bar.
        const Rgb dark_text{30, 30, 30};

        // A light bar gets dark text, and only the window that asked is painted.
        EXPECT_EQ(call_command(extra.webview(), "set_title_bar_color", "{red: 240, green: 200, blue: 150}"),
                  resolved("null"));
        // 240,200,150 is light, so the text turns dark.
        EXPECT_EQ(bar_colours_of(extra), std::make_pair(Rgb{240, 200, 150}, dark_text));
        // The main window keeps its own colour; painting goes only to the window that made the
        // call.
        EXPECT_NE(bar_colours_of(main).first, (Rgb{240, 200, 150}));
        // A colour set from a window other than the main one is never written to disk.
        EXPECT_FALSE(std::filesystem::exists(color_file));

        EXPECT_EQ(call_command(main.webview(), "set_title_bar_color", "{red: 18, green: 52, blue: 86}"),
                  resolved("null"));
        // 18,52,86 is dark, so the text turns white.
        EXPECT_EQ(bar_colours_of(main), std::make_pair(Rgb{18, 52, 86}, white));
        // Only the bar changes; the web view's background stays white.
        EXPECT_EQ(view_background_of(main), white) << "the page keeps its own background";
        // Stored as the three components joined by commas, with no spaces.
        EXPECT_EQ(read_file(color_file), "18,52,86");

        // An out-of-range component is an argument error and changes nothing.
        EXPECT_EQ(call_command(main.webview(), "set_title_bar_color", "{red: 256, green: 0, blue: 0}"),
                  rejected(invalid("set_title_bar_color", "red", "invalid value: integer `256`, expected u8")));
        EXPECT_EQ(call_command(main.webview(), "set_title_bar_color", "{red: 0, green: -1, blue: 0}"),
                  rejected(invalid("set_title_bar_color", "green", "invalid value: integer `-1`, expected u8")));
        // The bar keeps its last good colour after both refusals.
        EXPECT_EQ(bar_colours_of(main).first, (Rgb{18, 52, 86}));
        // The file is not rewritten by a refused call either.
        EXPECT_EQ(read_file(color_file), "18,52,86");
    });
}

// One call, made from either window, must change the theme of every open page and every window.
TEST(PageCommands, ThemeModeReachesEveryPage) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", blank_page);
    auto builder = command_builder();
    run_app(builder, [&](kiln::App app) {
        auto first = open_window(app, "vorn", server.url("/"));
        auto second = open_window(app, "vorn-1", server.url("/"));
        // True in a page when the engine reports the dark scheme for it, which is how the page
        // sees the theme.
        const std::string dark_query = "matchMedia('(prefers-color-scheme: dark)').matches";
        // Polls both pages for up to 5s, since the new theme reaches the pages after the call has
        // already resolved.
        auto all_pages_are = [&](const char* expected) {
            return run_until(
                [&] {
                    return js_value(first.webview(), dark_query) == expected &&
                           js_value(second.webview(), dark_query) == expected;
                },
                5s);
        };

        // Asked from the first window, yet the second window's page and theme turn dark too.
        EXPECT_EQ(call_command(first.webview(), "update_theme_mode", "{mode: 'dark'}"), resolved("null"));
        EXPECT_TRUE(all_pages_are("true"));
        EXPECT_EQ(*first.theme(), kiln::Theme::Dark);
        EXPECT_EQ(*second.theme(), kiln::Theme::Dark);

        // The mixed-case 'Dark' still resolves, but every page turns light: only the exact 'dark'
        // selects the dark theme here.
        EXPECT_EQ(call_command(second.webview(), "update_theme_mode", "{mode: 'Dark'}"), resolved("null"));
        EXPECT_TRUE(all_pages_are("false"));
        EXPECT_EQ(*first.theme(), kiln::Theme::Light);
    });
}

// Records every launcher-entry signal seen on the bus.
TEST(PageCommands, BadgeCountGoesOutAsTheLauncherEntrySignal) {
    ASSERT_TRUE(ensure_gtk());
    LauncherEntryListener listener;
    // With no session bus there is no peer, and every later check would fail without telling why.
    ASSERT_TRUE(listener.peer) << "no session bus: run inside scripts/with-display.sh";
    LoopbackServer server;
    server.serve("/", blank_page);
    auto builder = command_builder();
    run_app(builder, [&](kiln::App app) {
        auto* view = open_window(app, "vorn", server.url("/")).webview();
        // Every update must carry this URI, built from the app's identifier, so a launcher can
        // link it to the app's desktop entry.
        const std::string app_uri = "application://" + test_app_info().identifier + ".desktop";
        std::size_t seen = 0;
        // Runs a command that must resolve to null, then returns the next launcher-entry update;
        // if no update arrives it records a failure and returns a default Update, so the checks
        // after it still run.
        auto after = [&](const std::string& command, const std::string& args) {
            EXPECT_EQ(call_command(view, command, args), resolved("null")) << command;
            auto update = listener.next(seen);
            EXPECT_TRUE(update) << "no signal after " << command << " " << args;
            if (update) {
                EXPECT_EQ(update->app_uri, app_uri);
            }
            return update.value_or(LauncherEntryListener::Update{});
        };
        // A matcher for an update that shows exactly `count` on a visible badge.
        auto shows = [](std::int64_t count) {
            return [count](const LauncherEntryListener::Update& u) { return u.visible && u.count == count; };
        };

        // Cleared first, so the three increments below count up from zero to 3.
        EXPECT_FALSE(after("clear_dock_badge", "{}").visible);
        after("increment_dock_badge", "{}");
        after("increment_dock_badge", "{}");
        EXPECT_PRED1(shows(3), after("increment_dock_badge", "{}"));
        // 99999 is still shown, and incrementing it stays at 99999.
        EXPECT_PRED1(shows(99999), after("set_dock_badge", "{count: 99999}"));
        EXPECT_PRED1(shows(99999), after("increment_dock_badge", "{}"));
        // 100000 hides the badge.
        EXPECT_FALSE(after("set_dock_badge", "{count: 100000}").visible);
        // A label of digits with surrounding spaces counts as that number.
        EXPECT_PRED1(shows(12), after("set_dock_badge_label", "{label: ' 12 '}"));
        // A label that is not a number hides the badge.
        EXPECT_FALSE(after("set_dock_badge_label", "{label: '  •  '}").visible);
        // Incrementing now gives 1, so the non-numeric label left the count at zero.
        EXPECT_PRED1(shows(1), after("increment_dock_badge", "{}"));
    });
}

// Owns org.freedesktop.FileManager1 on the bus and records ShowItems calls.
struct FakeFileManager {
    // Connection to the session bus; when there is none, the constructor does nothing and acquired
    // stays false.
    BusPeer peer;
    // The URI list of each ShowItems call, in the order the calls came in.
    std::vector<std::vector<std::string>> shown;
    // Zero when not registered; the destructor checks it before unregistering.
    guint registration = 0;
    // Zero when no name request was made; the destructor checks it before releasing the name.
    guint owner = 0;
    bool acquired = false;

    FakeFileManager() {
        if (!peer) return;
        // Describes ShowItems, the only method the fake answers: a list of URIs and a startup id,
        // with no reply values.
        static const char* xml =
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
            "<arg type='s' name='startup_id' direction='in'/></method>"
            "</interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        // Handles method calls only; the fake has no properties to get or set.
        static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
        // Passes this as user data, which on_call casts back to record into shown.
        registration = g_dbus_connection_register_object(peer.get(), "/org/freedesktop/FileManager1",
                                                         info->interfaces[0], &vtable, this, nullptr, nullptr);
        // Registration keeps its own reference to the interface info, so the parsed node can be
        // released here.
        g_dbus_node_info_unref(info);
        // Claims the well-known name on the same connection; the callback sets acquired once the
        // bus grants the name.
        owner = g_bus_own_name_on_connection(
            peer.get(), "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer data) { static_cast<FakeFileManager*>(data)->acquired = true; },
            nullptr, this, nullptr);
        // Waits up to 5s for the name, so the test can tell a bus that refused the name from a
        // slow one.
        run_until([&] { return acquired; }, 5s);
    }
    // Releases the name before removing the object that answers its calls.
    ~FakeFileManager() {
        if (owner) g_bus_unown_name(owner);
        if (registration) g_dbus_connection_unregister_object(peer.get(), registration);
    }
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeFileManager*>(data);
        GVariantIter* uris = nullptr;
        const char* startup = nullptr;
        // "as" gives a new iterator that has to be freed; "&s" borrows the startup id from
        // parameters.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        std::vector<std::string> call;
        const char* uri = nullptr;
        while (g_variant_iter_loop(uris, "&s", &uri)) call.emplace_back(uri);
        g_variant_iter_free(uris);
        self->shown.push_back(call);
        // Replies with no values, as the method declares no out arguments.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
};

TEST(PageCommands, RevealDownloadAsksTheFileManagerForTheLastDownload) {
    ASSERT_TRUE(ensure_gtk());
    FakeFileManager file_manager;
    ASSERT_TRUE(file_manager.acquired) << "could not own the file manager's name on the session bus";
    LoopbackServer server;
    server.serve("/", blank_page);
    auto builder = command_builder();
    run_app(builder, [&](kiln::App app) {
        auto* view = open_window(app, "vorn", server.url("/")).webview();
        // A fresh LastDownload, then two finished paths; only the later one may reach the file
        // manager.
        app.emplace<download::LastDownload>();
        auto last = app.try_state<download::LastDownload>();
        last->set("/tmp/first report.pdf");
        last->set("/tmp/second report.pdf");  // the newer download wins

        EXPECT_EQ(call_command(view, "reveal_download"), resolved("null"));
        ASSERT_EQ(file_manager.shown.size(), 1u);
        // The space in the path is percent-encoded in the file URI.
        EXPECT_EQ(file_manager.shown[0], std::vector<std::string>{"file:///tmp/second%20report.pdf"});
        // The path stays stored: a second reveal shows it again.
        EXPECT_EQ(call_command(view, "reveal_download"), resolved("null"));
        EXPECT_EQ(file_manager.shown.size(), 2u);
    });
}

// A state with a single web window; only fullscreen and the download folder change between tests,
// and the tests use just its app_config.
state::MultiWindowState state_with(bool fullscreen, std::string download_dir = "") {
    config::VornConfig config;
    config::WindowConfig entry;
    entry.url = "http://127.0.0.1/";
    entry.url_type = "web";
    entry.fullscreen = fullscreen;
    config.windows.push_back(entry);
    config.download_dir = std::move(download_dir);
    return state::MultiWindowState(kiln::FrameworkConfig{}, config);
}

// Runs the whole app twice, once with the window set to fullscreen and once without.
TEST(PageCommands, QuitAppSavesTheWindowStateAndExits) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", blank_page);
    for (bool fullscreen : {false, true}) {
        std::vector<std::uint32_t> saved;
        auto builder = command_builder();
        int status = run_app(builder, [&](kiln::App app) {
            app.emplace<state::MultiWindowState>(kiln::FrameworkConfig{}, state_with(fullscreen).app_config);
            // The saver records the flags it is given and reports an error, so the test also shows
            // that a failed save does not stop the quit.
            app.manage(state::WindowStateSaver{[&](const kiln::App&, std::uint32_t flags) -> Status {
                saved.push_back(flags);
                return Err{std::string("disk full")};  // the application quits all the same
            }});
            auto* view = open_window(app, "vorn", server.url("/")).webview();
            EXPECT_FALSE(app.core()->exiting);
            (void)call_async_in(view, "__KILN_INTERNALS__.invoke('quit_app', {}); return 0;");
            // exiting is set by the quit, which the page triggers through the bridge.
            EXPECT_TRUE(run_until([&] { return app.core()->exiting.load(); }, 5s));
        });
        // The exit status stays 0 even though the save failed.
        EXPECT_EQ(status, 0);
        // Exactly one save per quit; the flags differ when the window is set to fullscreen.
        EXPECT_EQ(saved, std::vector<std::uint32_t>{fullscreen ? 63u : 31u});
    }
}

TEST(PageCommands, DownloadFileSavesIntoTheConfiguredFolderWithThePagesCookies) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", blank_page);
    server.serve("/files/report.txt", "report body", "text/plain");
    // Given to the config through state_with, so download_file must write into this folder.
    std::string folder = data_home + "/downloads";
    auto builder = command_builder();
    run_app(builder, [&](kiln::App app) {
        app.emplace<state::MultiWindowState>(kiln::FrameworkConfig{}, state_with(false, folder).app_config);
        app.emplace<download::LastDownload>();
        auto* view = open_window(app, "vorn", server.url("/")).webview();
        // A cookie set by the page, which the download request has to carry.
        ASSERT_TRUE(eval_in(view, "document.cookie = 'session=abc; path=/'; 0").ok());

        // page_url is evaluated in the page, so it is the address the window really shows.
        auto args = "{params: {url: " + js_quote(server.url("/files/report.txt")) +
                    ", filename: 'report.txt', language: 'en', page_url: location.href}}";
        // Resolves only after the file is written, so the file and the state can be read at once.
        EXPECT_EQ(call_command(view, "download_file", args), resolved("null"));
        EXPECT_EQ(read_file(folder + "/report.txt"), "report body");
        // The saved path becomes the last download, which is what reveal_download shows.
        EXPECT_EQ(app.try_state<download::LastDownload>()->get(), folder + "/report.txt");

        const Request* fetched = nullptr;
        auto requests = server.requests();
        // Keeps the last request for the file's path.
        for (const auto& request : requests)
            if (request.path == "/files/report.txt") fetched = &request;
        ASSERT_NE(fetched, nullptr);
        // A missing header reads as "", so the failure shows an empty value instead of throwing.
        EXPECT_EQ(fetched->headers.count("cookie") ? fetched->headers.at("cookie") : "", "session=abc");
        // The referer is the page's own address.
        EXPECT_EQ(fetched->headers.count("referer") ? fetched->headers.at("referer") : "", server.url("/"));
    });
}

}
}
