// The initialization scripts of a window: which ones, in which order, for which frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/window/injection.h"
#include "util/assets.h"
#include "util/json/reader.h"

namespace vorn {
namespace {

// The fixed injection order; `all_frames` for the first four, main frame for the rest.
const char* const canonical[] = {
    "config",       "links.js",      "signin.js", "frame_links.js", "bridge.js", "style_injector.js",  "find.js",
    "component.js", "fullscreen.js", "event.js",  "styles.js",      "theme.js",  "title_bar_color.js", "passkeys.js",
    "alias",        "user",
};
const char* const page_scripts[] = {"links.js",          "signin.js", "frame_links.js", "bridge.js",
                                    "style_injector.js", "find.js",   "component.js",   "fullscreen.js",
                                    "event.js",          "styles.js", "theme.js",       "title_bar_color.js",
                                    "passkeys.js"};

bool in_all_frames(const std::string& name) {
    return name == "config" || name == "links.js" || name == "signin.js" || name == "frame_links.js";
}

struct Named {
    std::string name;
    bool all_frames;
};

// Tells each script by its text.
std::vector<Named> name_scripts(const std::vector<kiln::InitScript>& scripts, const std::string& user_script) {
    std::vector<Named> named;
    for (const auto& script : scripts) {
        std::string name = "unknown";
        if (script.source.starts_with("window.vornConfig = ")) name = "config";
        else if (script.source == user_script) name = "user";
        else if (script.source == window::bridge_alias_script(window::BridgeAlias::Unconditional)) name = "alias";
        else if (script.source == window::bridge_alias_script(window::BridgeAlias::Guarded)) name = "guarded alias";
        for (const char* asset : page_scripts)
            if (auto text = assets::find(std::string("scripts/") + asset); text && *text == script.source) name = asset;
        named.push_back({name, script.all_frames});
    }
    return named;
}

std::vector<std::string> expected_order(const std::vector<std::string>& absent) {
    std::vector<std::string> order;
    for (const char* name : canonical) {
        if (std::find(absent.begin(), absent.end(), name) != absent.end()) continue;
        order.push_back(name);
    }
    return order;
}

config::VornConfig config_with(const std::function<void(config::WindowConfig&, config::VornConfig&)>& tweak) {
    config::VornConfig config;
    config::WindowConfig w;
    w.url = "https://127.0.0.1:8443/";
    w.url_type = "web";
    w.width = 1440;
    w.height = 900;
    config.windows.push_back(w);
    config.user_script = "/* user */ window.__userScript = true;";
    tweak(config.windows.front(), config);
    return config;
}

TEST(WindowScripts, OrderFramesAndConditions) {
    struct Case {
        const char* name;
        std::function<void(config::WindowConfig&, config::VornConfig&)> tweak;
        std::vector<std::string> absent;
    } cases[] = {
        {"defaults", [](config::WindowConfig&, config::VornConfig&) {}, {"find.js", "title_bar_color.js", "alias"}},
        {"find on",
         [](config::WindowConfig& w, config::VornConfig&) { w.enable_find = true; },
         {"title_bar_color.js", "alias"}},
        {"transparent title bar",
         [](config::WindowConfig& w, config::VornConfig&) { w.transparent_title_bar = true; },
         {"find.js", "alias"}},
        {"hidden and transparent title bar",
         [](config::WindowConfig& w, config::VornConfig&) {
             w.transparent_title_bar = true;
             w.hide_title_bar = true;
         },
         {"find.js", "title_bar_color.js", "alias"}},
        {"incognito",
         [](config::WindowConfig& w, config::VornConfig&) { w.incognito = true; },
         {"find.js", "title_bar_color.js", "passkeys.js", "alias"}},
        {"certificate errors ignored",
         [](config::WindowConfig& w, config::VornConfig&) { w.ignore_certificate_errors = true; },
         {"find.js", "title_bar_color.js", "passkeys.js", "alias"}},
        {"user script names the page global in a comment",
         [](config::WindowConfig&, config::VornConfig& c) {
             c.user_script = "// works with window.__KILN__ too\nwindow.x = 1;";
         },
         {"find.js", "title_bar_color.js"}},
        {"everything on",
         [](config::WindowConfig& w, config::VornConfig& c) {
             w.enable_find = true;
             w.transparent_title_bar = true;
             c.user_script = "window.__KILN__ && 0;";
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = config_with(c.tweak);
        auto named = name_scripts(window::window_scripts(config, false), *config.user_script);
        std::vector<std::string> order;
        for (const auto& script : named) {
            order.push_back(script.name);
            EXPECT_EQ(script.all_frames, in_all_frames(script.name)) << script.name;
        }
        EXPECT_EQ(order, expected_order(c.absent));
    }
}

TEST(WindowScripts, ConfigurationScriptCarriesTheFirstEntryWithSiteStylesOn) {
    auto config = config_with([](config::WindowConfig& w, config::VornConfig& c) {
        w.site_styles = false;
        config::WindowConfig second = w;
        second.url = "https://localhost:9999/second";
        c.windows.push_back(second);
    });
    auto scripts = window::window_scripts(config, false);
    ASSERT_FALSE(scripts.empty());
    const auto& first = scripts.front().source;
    EXPECT_EQ(first, "window.vornConfig = " + config.windows.front().serialize(true));
    EXPECT_NE(first.find("\"site_styles\":true"), std::string::npos);
    EXPECT_NE(first.find("\"url\":\"https://127.0.0.1:8443/\""), std::string::npos);
    EXPECT_EQ(first.find("second"), std::string::npos);
    // Only while the extension host is active does the configured value reach the page.
    EXPECT_NE(window::config_script(config.windows.front(), true).find("\"site_styles\":false"), std::string::npos);
}

// One character beyond Latin-1 makes the engine keep and parse a whole script as 16-bit text in
// every page, so what we inject is ASCII, and the configuration still says what it said.
TEST(WindowScripts, OurScriptsAreAsciiWithTheTitleIntact) {
    const std::string title = "\u5c9a\u6eaa Lystrand \U0001F600 \u00e9";
    auto config = config_with([&](config::WindowConfig& w, config::VornConfig& c) {
        w.title = title;
        w.enable_find = true;
        w.transparent_title_bar = true;
        c.user_script = "window.__KILN__ && 0;";
    });
    auto scripts = window::window_scripts(config, false);
    for (const auto& named : name_scripts(scripts, *config.user_script)) EXPECT_NE(named.name, "unknown");
    for (const auto& script : scripts)
        EXPECT_TRUE(std::all_of(script.source.begin(), script.source.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80;
        })) << script.source.substr(0, 60);
    auto parsed = json::parse(scripts.front().source.substr(std::string_view("window.vornConfig = ").size()));
    ASSERT_TRUE(parsed.ok());
    ASSERT_NE(parsed->find("title"), nullptr);
    EXPECT_EQ(parsed->find("title")->text, title);
}

TEST(WindowScripts, BuiltInUserScriptIsLastWhenNoneIsSet) {
    auto config = config_with([](config::WindowConfig&, config::VornConfig& c) { c.user_script.reset(); });
    auto scripts = window::window_scripts(config, false);
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back().source, assets::text("scripts/custom.js"));
    EXPECT_FALSE(scripts.back().all_frames);
    // The built-in script never names the page global, so a "web" entry gets no alias.
    for (const auto& script : scripts) EXPECT_EQ(script.source.find("window.__KILN__ ="), std::string::npos);
}

TEST(WindowScripts, AliasChoice) {
    struct Case {
        const char* user_script;
        const char* url_type;
        window::BridgeAlias expected;
    } cases[] = {
        {"window.__KILN__.core.invoke('x')", "web", window::BridgeAlias::Unconditional},
        {"/* __KILN__ */", "web", window::BridgeAlias::Unconditional},
        {"// __KILN__", "local", window::BridgeAlias::Unconditional},
        {"window.app = 1;", "local", window::BridgeAlias::Guarded},
        {"window.app = 1;", "web", window::BridgeAlias::None},
        {"window.__kiln__ = 1;", "web", window::BridgeAlias::None},
        {"window.__KILN_INTERNALS__", "web", window::BridgeAlias::None},
        {"", "Local", window::BridgeAlias::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user_script << " / " << c.url_type);
        EXPECT_EQ(window::choose_bridge_alias(c.user_script, c.url_type), c.expected);
    }
    EXPECT_TRUE(window::bridge_alias_script(window::BridgeAlias::None).empty());
}

}
}
