// The built program in a Wayland session: weston's headless compositor, no X display. It
// starts with its menu bar, tray and find bar, loads a loopback page, says why the activation
// shortcut cannot be bound, and ends in order on SIGTERM, saving the last address.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "loopback_server.h"
#include "private_session_bus.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Runs use_private_session_bus at static initialization, as in the tray tests.
const bool bus_installed = (use_private_session_bus(), true);

// A headless weston with a runtime folder of its own.
class HeadlessWeston {
public:
    // The pid in the socket name keeps test processes running at once from sharing a socket.
    HeadlessWeston() : socket_("vorn-wayland-" + std::to_string(getpid())) {
        // Owner-only permissions on the runtime folder, replacing any others, as a Wayland runtime
        // folder is expected to have.
        std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
        g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime_.path().c_str(), TRUE);
        std::string socket_arg = "--socket=" + socket_;
        // Both outputs silenced; process_ stays null when the spawn fails.
        process_ = g_subprocess_launcher_spawn(launcher, nullptr, "weston", "--backend=headless-backend.so",
                                               socket_arg.c_str(), "--idle-time=0", "--width=1280", "--height=800",
                                               nullptr);
        g_object_unref(launcher);
        // Ready only when the spawn worked and the socket file appears in the runtime folder
        // within 10 s.
        ready_ = process_ && wait_for([&] { return std::filesystem::exists(runtime_.file(socket_)); }, 10s);
    }
    // Stops and reaps the compositor in the body, which runs before runtime_ is destroyed, so the
    // socket's folder outlives it.
    ~HeadlessWeston() {
        if (!process_) return;
        g_subprocess_send_signal(process_, SIGTERM);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(process_);
    }
    bool ready() const { return ready_; }
    // Forces GTK's Wayland backend and blanks DISPLAY, so the program cannot reach an X server.
    std::map<std::string, std::string> client_env() const {
        return {{"GDK_BACKEND", "wayland"},
                {"WAYLAND_DISPLAY", socket_},
                {"XDG_RUNTIME_DIR", runtime_.path()},
                {"DISPLAY", ""}};
    }

private:
    TempFolder runtime_;
    std::string socket_;
    GSubprocess* process_ = nullptr;
    bool ready_ = false;
};

bool requested(const LoopbackServer& server, const std::string& path) {
    for (const auto& request : server.requests())
        if (request.path == path) return true;
    return false;
}

TEST(Wayland, StartsLoadsThePageAndQuits) {
    HeadlessWeston weston;
    ASSERT_TRUE(weston.ready()) << "weston --backend=headless-backend.so did not start";
    LoopbackServer server;
    server.serve("/", R"(<!doctype html><title>wayland page</title><p>on wayland</p><script>
        addEventListener('load', () => fetch('/loaded?find=' + typeof window.vornFind));
        </script>)");
    server.serve("/loaded", "ok", "text/plain");
    TempFolder home;
    auto config = app_config_for(
        server.url("/"), R"({"title": "Wayland Page", "activation_shortcut": "Ctrl+Alt+K", "enable_find": true})",
        R"({"system_tray": {"macos": true, "linux": true, "windows": false}})");
    Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path(), weston.client_env());
    // The page fetches /loaded only from its load handler, so this waits for a full load.
    ASSERT_TRUE(wait_for([&] { return requested(server, "/loaded"); }, 30s)) << program.stderr_text();
    // The last /loaded request decides; "find=object" means window.vornFind existed when the page
    // loaded.
    bool found_find = false;
    for (const auto& request : server.requests())
        if (request.path == "/loaded") found_find = request.query == "find=object";
    EXPECT_TRUE(found_find) << "the find script runs in the page";
    EXPECT_TRUE(program.running());
    EXPECT_NE(program.stderr_text().find(
                  "[Vorn] Failed to bind global shortcut 'Ctrl+Alt+K': global shortcuts need an X11 display"),
              std::string::npos)
        << program.stderr_text();

    // The orderly ending every desktop asks for.
    ASSERT_NE(program.pid(), 0);
    // SIGTERM sent directly, the signal a desktop sends at logout.
    kill(program.pid(), SIGTERM);
    auto status = program.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << program.stderr_text();
    EXPECT_EQ(*status, 0) << program.stderr_text();
    // The orderly ending saved the page's address.
    EXPECT_EQ(read_file(program.data_dir() + "/last-url.txt"), server.url("/"));
}

// The desktop portal's GlobalShortcuts interface, driven by the test: it answers each call with
// a Request handle and the test sends that Request's Response when it chooses.
class FakeShortcutPortal {
public:
    // Every method call gets the same Request path back; the real answer is emitted later by
    // respond at the path the portal rules derive from the caller.
    FakeShortcutPortal()
        : object_("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", R"xml(<node>
            <interface name="org.freedesktop.portal.GlobalShortcuts">
              <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
              <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
                <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
              <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
              <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
            </interface></node>)xml",
                  [](const std::string&, GVariant*) {
                      return g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/fake/1");
                  }) {}

    bool ready() const { return object_.ready(); }

    // Waits for the `index`-th call and answers its Request with `code` and `results`.
    std::optional<FakeBusObject::Call> respond(size_t index, guint32 code, GVariant* results) {
        // Returns nullopt if call number index (counting from 0) has not arrived within 20 s.
        if (!wait_for([&] { return object_.call_count() > index; }, 20s)) return std::nullopt;
        // Moves the record out, so each index can be answered once.
        auto call = std::move(object_.calls()[index]);
        // The options dictionary is the last argument of both CreateSession and BindShortcuts.
        GVariant* options = g_variant_get_child_value(call.parameters.get(),
                                                      g_variant_n_children(call.parameters.get()) - 1);
        // Stays empty if the caller sent no handle_token.
        const char* token = "";
        g_variant_lookup(options, "handle_token", "&s", &token);
        // The Request path drops the unique name's leading ':' and turns dots into '_': sender
        // ":1.42" with token "t" gives .../request/1_42/t.
        std::string sender = call.sender.substr(1);
        for (auto& c : sender)
            if (c == '.') c = '_';
        std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        g_variant_unref(options);
        // results is floating and is consumed by the "@a{sv}" argument.
        object_.emit_at(path, "org.freedesktop.portal.Request", "Response", g_variant_new("(u@a{sv})", code, results));
        return call;
    }

    // Emits Activated or Deactivated for one session and shortcut id, with timestamp 0 and no
    // options.
    bool fire(const char* signal, const std::string& session, const std::string& id) {
        return object_.emit(signal, g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64(0),
                                                  g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    }

private:
    FakeBusObject object_;
};

// The CreateSession response's results: only session_handle, which the program then passes to
// BindShortcuts.
GVariant* results_with_session(const std::string& session) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    return g_variant_builder_end(&builder);
}

GVariant* no_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// The page's visibility as it changes, in order: the windows' toggles as the page sees them.
std::vector<std::string> visibility_reports(const LoopbackServer& server) {
    // Each query is the page's visibilityState at a change, in the order the server received them.
    std::vector<std::string> reports;
    for (const auto& request : server.requests())
        if (request.path == "/visibility") reports.push_back(request.query);
    return reports;
}

// Members are destroyed in reverse order, so the program ends before the server, portal and
// compositor it uses go away.
struct PortalRun {
    HeadlessWeston weston;
    FakeShortcutPortal portal;
    LoopbackServer server;
    TempFolder home;
    std::unique_ptr<Program> program;

    PortalRun() {
        // The page reports its load and each visibility change to the server.
        server.serve("/", R"(<!doctype html><title>portal page</title><script>
            addEventListener('load', () => fetch('/loaded'));
            document.addEventListener('visibilitychange', () => fetch('/visibility?' + document.visibilityState));
            </script>)");
        server.serve("/loaded", "ok", "text/plain");
        server.serve("/visibility", "ok", "text/plain");
    }

    // Kept out of the constructor so a test checks the compositor and portal before launching; the
    // bus address points the program at the private bus holding the portal.
    void start() {
        auto env = weston.client_env();
        env["DBUS_SESSION_BUS_ADDRESS"] = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        auto config = app_config_for(server.url("/"),
                                     R"({"title": "Portal Page", "activation_shortcut": "Ctrl+Alt+K"})");
        program = std::make_unique<Program>(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path(), env);
    }
};

TEST(WaylandPortal, BindsTheTranslatedTriggerAndActivatedTogglesOnceWithin300Ms) {
    PortalRun run;
    ASSERT_TRUE(run.weston.ready());
    ASSERT_TRUE(run.portal.ready());
    run.start();
    // Call 0 must be CreateSession, answered with code 0 (success) and the session handle.
    auto create = run.portal.respond(0, 0, results_with_session("/org/freedesktop/portal/desktop/session/s/1"));
    ASSERT_TRUE(create) << run.program->stderr_text();
    EXPECT_EQ(create->method, "CreateSession");
    auto bind = run.portal.respond(1, 0, no_results());
    ASSERT_TRUE(bind) << run.program->stderr_text();
    ASSERT_EQ(bind->method, "BindShortcuts");
    // The printed form of the BindShortcuts arguments, searched as text below.
    auto bound = variant_text(bind->parameters.get());
    EXPECT_NE(bound.find("'/org/freedesktop/portal/desktop/session/s/1'"), std::string::npos) << bound;
    // "Ctrl+Alt+K" reaches the portal as "CTRL+ALT+k".
    EXPECT_NE(bound.find("'preferred_trigger': <'CTRL+ALT+k'>"), std::string::npos) << bound;
    // The id is the first shortcut's name: the text after "[('" up to the next quote.
    auto id = bound.substr(bound.find("[('") + 3);
    id = id.substr(0, id.find('\''));
    ASSERT_TRUE(wait_for([&] { return requested(run.server, "/loaded"); }, 30s)) << run.program->stderr_text();

    // The page was loaded in the hidden window; the reveal is its first change.
    ASSERT_TRUE(wait_for([&] { return visibility_reports(run.server).size() == 1; }, 10s))
        << run.program->stderr_text();
    // The reveal of the hidden window is the first change the page sees.
    ASSERT_EQ(visibility_reports(run.server)[0], "visible");
    const std::string session = "/org/freedesktop/portal/desktop/session/s/1";
    auto reports_reach = [&](size_t count) {
        return wait_for([&] { return visibility_reports(run.server).size() >= count; }, 10s);
    };

    // Past the quiet time after binding, a press and release 0 ms apart toggle once; after the
    // quiet time a third event toggles back, which shows that the second did nothing.
    std::this_thread::sleep_for(400ms);
    // Activated and Deactivated back to back must give one toggle, not two.
    ASSERT_TRUE(run.portal.fire("Activated", session, id));
    ASSERT_TRUE(run.portal.fire("Deactivated", session, id));
    ASSERT_TRUE(reports_reach(2)) << run.program->stderr_text();
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(run.portal.fire("Activated", session, id));
    // The third report comes only from this later Activated; had Deactivated toggled too, the
    // third would already be "visible" before it.
    ASSERT_TRUE(reports_reach(3)) << testing::PrintToString(visibility_reports(run.server));
    EXPECT_EQ(visibility_reports(run.server), (std::vector<std::string>{"visible", "hidden", "visible"}));
    // Another session's shortcut of the same id is not ours.
    std::this_thread::sleep_for(400ms);
    // Ignored, so the fourth report, "hidden", comes from the next line alone.
    ASSERT_TRUE(run.portal.fire("Activated", "/org/freedesktop/portal/desktop/session/other/9", id));
    ASSERT_TRUE(run.portal.fire("Activated", session, id));
    ASSERT_TRUE(reports_reach(4));
    EXPECT_EQ(visibility_reports(run.server), (std::vector<std::string>{"visible", "hidden", "visible", "hidden"}));
    // A successful bind leaves no shortcut failure line in stderr.
    EXPECT_EQ(run.program->stderr_text().find("global shortcut"), std::string::npos) << run.program->stderr_text();
    run.program->terminate();
}

TEST(WaylandPortal, ARefusedBindIsOneLineAndTheProgramGoesOn) {
    PortalRun run;
    ASSERT_TRUE(run.weston.ready());
    ASSERT_TRUE(run.portal.ready());
    run.start();
    ASSERT_TRUE(run.portal.respond(0, 0, results_with_session("/org/freedesktop/portal/desktop/session/s/2")));
    // Response code 1 is the user cancelling, which the program reports with the line below.
    ASSERT_TRUE(run.portal.respond(1, 1, no_results()));
    const std::string line = "[Vorn] Failed to bind global shortcut 'Ctrl+Alt+K': the user cancelled the request";
    ASSERT_TRUE(wait_for([&] { return run.program->stderr_text().find(line) != std::string::npos; }, 20s))
        << run.program->stderr_text();
    ASSERT_TRUE(wait_for([&] { return requested(run.server, "/loaded"); }, 30s)) << run.program->stderr_text();
    EXPECT_TRUE(run.program->running());
    kill(run.program->pid(), SIGTERM);
    auto status = run.program->wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << run.program->stderr_text();
    EXPECT_EQ(*status, 0);
    auto text = run.program->stderr_text();
    // The earlier wait proves one match and equal first and last positions prove no second, so the
    // line appears exactly once.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "one line: " << text;
}

}
}
