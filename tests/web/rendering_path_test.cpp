// Without a GPU the program turns the engine's compositing mode off. Pages still draw what they
// drew (WebGL, 3D transforms, fixed and sticky boxes), and programs the user opens from it get
// the environment the user gave it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/window/build_window.h"
#include "framework/builder.h"
#include "framework/rendering_path.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

constexpr const char* kVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Read before anything of the program runs.
const char* const users_value = std::getenv(kVariable);

const char* kPage = R"HTML(<!doctype html><style>
body { margin: 0; height: 3000px; }
#fixed { position: fixed; top: 0; height: 40px; width: 100%; }
#sticky { position: sticky; top: 40px; height: 30px; margin-top: 200px; }
#turned { width: 200px; height: 100px; transform: perspective(400px) rotateY(60deg); }
</style><div id=fixed></div><div id=sticky></div><div id=turned></div>)HTML";

TEST(RenderingPath, PagesDrawAsBeforeAndOpenedProgramsGetTheUsersEnvironment) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", kPage);
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto config = site_config(server.url("/"));
        window::WindowRequest request{kiln::WebviewUrl::app(config.windows.front().url), std::nullopt, "vorn", false};
        auto window = window::build_window(app, config, framework_config(), request);
        ASSERT_TRUE(window.ok()) << window.error();
        auto* view = window->webview();
        ASSERT_TRUE(wait_loaded(view));

        // WebGL draws and reads back.
        EXPECT_EQ(eval_text(view, R"JS((() => {
            const canvas = document.createElement('canvas');
            const gl = canvas.getContext('webgl');
            if (!gl) return 'no WebGL';
            gl.clearColor(1, 0, 0, 1);
            gl.clear(gl.COLOR_BUFFER_BIT);
            const pixel = new Uint8Array(4);
            gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
            return Array.from(pixel).join(',');
        })())JS"),
                  "\"255,0,0,255\"");
        // A box turned in 3D narrows; sticky and fixed boxes stay where they stick once scrolled.
        EXPECT_EQ(eval_text(view, R"JS((() => {
            scrollTo(0, 500);
            const place = (id) => Math.round(document.getElementById(id).getBoundingClientRect().top);
            const turned = document.getElementById('turned').getBoundingClientRect();
            return [scrollY, place('fixed'), place('sticky'), turned.width < 150].join(',');
        })())JS"),
                  "\"500,0,40,true\"");
        (void)window->destroy();
    });

    auto context = kiln::launch_context_for_others();
    GStrv opened = g_app_launch_context_get_environment(context.get());
    const char* theirs = g_environ_getenv(opened, kVariable);
    if (users_value) {
        EXPECT_STREQ(theirs, users_value);
    } else {
        EXPECT_EQ(theirs, nullptr);
        EXPECT_STREQ(g_getenv(kVariable), kiln::gpu_available() ? nullptr : "1");
    }
    g_strfreev(opened);
}

}
}
