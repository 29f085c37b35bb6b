// The built program with a transparent title bar: the colour along the page's top edge reaches
// the main window, which remembers it for the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

TEST(TitleBarColour, ThePagesTopColourIsRemembered) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><html style='background: rgb(12, 34, 56)'><title>painted</title>"
                      "<body><p>page</p></body></html>");
    TempFolder home;
    Program program(std::getenv("VORN_TEST_APP"),
                    test_app_args(home, app_config_for(server.url("/"), R"({"title": "Painted",)"
                                                                         R"( "transparent_title_bar": true})")),
                    home.path());
    const std::string file = program.data_dir() + "/title-bar-color.txt";
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (read_file(file).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(file), "12,34,56") << program.stderr_text();
    program.terminate();
}

}
}
