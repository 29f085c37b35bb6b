// The shell plugin's "open" from a real page and the opener's open and reveal calls. Nothing
// is ever launched: the plugins get a launcher that records what it is handed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app_harness.h"
#include "framework/builder.h"
#include "framework/plugins/opener.h"
#include "framework/plugins/shell.h"
#include "loopback_server.h"
#include "private_session_bus.h"
#include "temp_folder.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

// Tests the shell plugin's open command from a loaded page, and the opener's open_url and
// reveal_item calls made directly against the app. Both plugins get a Recorder's launcher, which
// stores every URI it is handed and answers with the set failure or with success, so the tests
// read what would have been launched. Revealing is checked against a fake file manager object on
// the private session bus, and also without one, where the folder is launched instead. The
// initializer calls use_private_session_bus() during static initialization, ahead of every test.
const bool bus_installed = (use_private_session_bus(), true);

struct Recorder {
    std::vector<std::string> uris;
    std::optional<std::string> failure;

    // The lambda captures this, so the Recorder must outlive every plugin holding the launcher.
    kiln::UriLauncher launcher() {
        return [this](const std::string& uri) -> Status {
            // The URI is stored before the failure check, so refused launches are recorded as
            // well.
            uris.push_back(uri);
            if (failure) return Err{*failure};
            return success();
        };
    }
};

// Introspection for the file manager interface: ShowItems takes a list of URIs and a startup id
// string.
const char* file_manager_xml = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

std::unique_ptr<FakeBusObject> fake_file_manager() {
    // Every method call is answered with an empty tuple, so ShowItems always succeeds; the fake
    // keeps the calls for the tests to read.
    return std::make_unique<FakeBusObject>("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           file_manager_xml,
                                           [](const std::string&, GVariant*) { return g_variant_new("()"); });
}

std::string open_from_page(kiln::Window& window, const std::string& args) {
    auto result = call_async_in(window.webview(), "try { return await __KILN_INTERNALS__.invoke('plugin:shell|open', " +
                                                      args + "); } catch (e) { return 'rejected: ' + e; }");
    // Rejections come back as quoted 'rejected: ' strings; failures of the script call itself
    // carry 'error: '.
    return result ? *result : "error: " + result.error();
}

TEST(ShellPlugin, OpensOnlyAddressesInItsScope) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>page</title>");
    Recorder launched;
    kiln::Builder builder;
    // The shell plugin gets the recorder's launcher, so a permitted open ends up in launched.uris.
    builder.plugin(kiln::make_shell_plugin({launched.launcher()}));
    run_app(builder, [&](kiln::App app) {
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/"))).build();
        ASSERT_TRUE(window.ok());
        ASSERT_TRUE(wait_loaded(window->webview()));

        EXPECT_EQ(open_from_page(*window, "{path: 'https://127.0.0.1/docs?a=1'}"), "null");
        // with: null is accepted as if no program were named.
        EXPECT_EQ(open_from_page(*window, "{path: 'mailto:someone@localhost', with: null}"), "null");
        EXPECT_EQ(open_from_page(*window, "{path: 'tel:+4912345'}"), "null");
        EXPECT_EQ(launched.uris,
                  (std::vector<std::string>{"https://127.0.0.1/docs?a=1", "mailto:someone@localhost", "tel:+4912345"}));

        // Only the http, https, mailto and tel schemes pass; a file URI is refused before it
        // reaches the launcher.
        EXPECT_EQ(open_from_page(*window, "{path: 'file:///etc/passwd'}"),
                  "\"rejected: Not allowed to open file:///etc/passwd: only http, https, mailto and tel addresses can "
                  "be opened\"");
        // A bare path has no permitted scheme and is refused the same way; only the opening of the
        // message is compared.
        EXPECT_EQ(open_from_page(*window, "{path: '/usr/bin/xterm'}").substr(0, 30), "\"rejected: Not allowed to open");
        // Naming a program is refused even for an allowed address.
        EXPECT_EQ(open_from_page(*window, "{path: 'https://127.0.0.1/', with: 'xterm'}"),
                  "\"rejected: Opening with a chosen program is not supported\"");
        EXPECT_EQ(open_from_page(*window, "{}"),
                  "\"rejected: invalid args `path` for command `plugin:shell|open`: command plugin:shell|open missing "
                  "required key path\"");
        // Still three: none of the four refusals above reached the launcher.
        EXPECT_EQ(launched.uris.size(), 3u);

        // The launcher's own failure text comes back unchanged as the rejection.
        launched.failure = "no application handles this address";
        EXPECT_EQ(open_from_page(*window, "{path: 'http://localhost:9/'}"),
                  "\"rejected: no application handles this address\"");
    });
}

class Opener : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_gtk());
        // The space in the name checks that reveal percent-encodes it in the URI handed to the
        // file manager.
        file_ = folder_ + "/report 1.pdf";
        // The file must exist, since revealing a missing path fails.
        std::ofstream(file_) << "x";
        builder_.plugin(kiln::make_opener_plugin({launched_.launcher()}));
    }

    // Runs reveal_item and waits for its answer.
    Status reveal(kiln::App app, const std::string& path) {
        // The callback may come after reveal_item returns, so the main loop is pumped until it
        // does, for up to 10 seconds.
        std::optional<Status> outcome;
        kiln::reveal_item(app, path, [&](Status status) { outcome = status; });
        EXPECT_TRUE(run_until([&] { return outcome.has_value(); }, 10s));
        // A timeout becomes a 'no answer' error, so the callers' checks fail with a readable
        // message instead of reading an empty optional.
        return outcome ? *outcome : Err{std::string("no answer")};
    }

    // temp_ is declared before folder_, so its path exists when folder_ is initialized; launched_
    // is declared before builder_, so it is destroyed after the builder that holds its launcher.
    TempFolder temp_{"vorn-opener"};
    std::string folder_ = temp_.path(), file_;
    Recorder launched_;
    kiln::Builder builder_;
};

TEST_F(Opener, OpensAddressesThroughItsLauncher) {
    run_app(builder_, [&](kiln::App app) {
        // Called on the main thread, the address is handed to the launcher at once.
        EXPECT_TRUE(kiln::open_url(app, "http://127.0.0.1:9/help").ok());
        std::optional<Status> from_worker;
        std::atomic<bool> finished{false};
        // The worker writes its result before releasing finished; the acquire load in the wait
        // makes that write visible before from_worker is read.
        ASSERT_TRUE(app.spawn([&] {
                           from_worker = kiln::open_url(app, "http://127.0.0.1:9/other");
                           finished.store(true, std::memory_order_release);
                       })
                        .ok());
        ASSERT_TRUE(run_until([&] { return finished.load(std::memory_order_acquire); }, 5s));
        ASSERT_FALSE(from_worker->ok());  // refused at once: no worker waits for the main loop
        EXPECT_EQ(from_worker->error(), "Opening an address must be called on the main thread");
        // Only the main-thread address was launched.
        EXPECT_EQ(launched_.uris, (std::vector<std::string>{"http://127.0.0.1:9/help"}));
    });
}

TEST_F(Opener, RevealAsksTheFileManagerToSelectTheFile) {
    auto file_manager = fake_file_manager();
    ASSERT_TRUE(file_manager->ready());
    run_app(builder_, [&](kiln::App app) {
        auto revealed = reveal(app, file_);
        EXPECT_TRUE(revealed.ok()) << revealed.error();
        auto calls = file_manager->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, "ShowItems");
        GCharPtr printed(g_variant_print(calls[0].parameters.get(), FALSE));
        // The file URI carries %20 for the space, and the startup id is empty.
        EXPECT_EQ(std::string(printed.get()), "(['file://" + folder_ + "/report%201.pdf'], '')");
        // With a file manager answering, nothing is launched.
        EXPECT_TRUE(launched_.uris.empty());
    });
}

TEST_F(Opener, RevealWithoutAFileManagerOpensTheFolder) {
    run_app(builder_, [&](kiln::App app) {
        EXPECT_TRUE(reveal(app, file_).ok());
        // Without a file manager on the bus, the folder's file URI goes to the launcher instead.
        EXPECT_EQ(launched_.uris, (std::vector<std::string>{"file://" + folder_}));

        // A launcher failure is returned by reveal with its text unchanged.
        launched_.failure = "nothing opens folders here";
        auto failed = reveal(app, file_);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), "nothing opens folders here");
    });
}

TEST_F(Opener, RevealOfAMissingFileFailsWithoutOpeningAnything) {
    auto file_manager = fake_file_manager();
    run_app(builder_, [&](kiln::App app) {
        // Both a missing file and an empty path fail the existence check, with the path appended
        // to the message as given.
        for (const std::string& path : {folder_ + "/gone.pdf", std::string()}) {
            auto revealed = reveal(app, path);
            ASSERT_FALSE(revealed.ok());
            EXPECT_EQ(revealed.error(), "No such file or directory: " + path);
        }
        // The file manager is present, yet neither it nor the launcher is asked: the path is
        // checked first.
        EXPECT_EQ(file_manager->call_count(), 0u);
        EXPECT_TRUE(launched_.uris.empty());
    });
}

TEST(OpenerWithoutPlugin, CallsFailPlainly) {
    ASSERT_TRUE(ensure_gtk());
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto opened = kiln::open_url(app, "http://127.0.0.1:9/");
        ASSERT_FALSE(opened.ok());
        // Without the opener plugin, open_url fails at once with this text.
        EXPECT_EQ(opened.error(), "the opener plugin is not registered");
        std::optional<Status> revealed;
        // reveal_item still answers through its callback, with the same error.
        kiln::reveal_item(app, "/tmp", [&](Status status) { revealed = status; });
        ASSERT_TRUE(run_until([&] { return revealed.has_value(); }, 5s));
        EXPECT_EQ(revealed->error(), "the opener plugin is not registered");
    });
}

}
}
