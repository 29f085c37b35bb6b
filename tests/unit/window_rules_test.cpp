// The small rules behind window building: authentication target, work-area clamp, minimum
// size, the remembered title-bar colour, the last address and the popup policy.
#include <gtest/gtest.h>

#include "app/window/build_window.h"
#include "app/window/last_url.h"
#include "app/title_bar_color/title_bar_color.h"
#include "app/window/windows.h"
#include "framework/title_bar_paint.h"
#include "framework/window_features.h"

namespace vorn {
namespace {

config::WindowConfig entry(const std::string& url, const std::string& url_type = "web") {
    config::WindowConfig w;
    w.url = url;
    w.url_type = url_type;
    w.width = 1440;
    w.height = 900;
    return w;
}

TEST(AuthTarget, OnlyForWebEntriesWithBasicAuthOrCertificateSkip) {
    struct Case {
        const char* name;
        const char* url_type;
        bool basic_auth;
        bool ignore_certificates;
        bool expected;
    } cases[] = {
        {"basic auth", "web", true, false, true},    {"certificate skip", "web", false, true, true},
        {"both", "web", true, true, true},           {"neither", "web", false, false, false},
        {"local entry", "local", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = entry("https://127.0.0.1:8443/app", c.url_type);
        w.ignore_certificate_errors = c.ignore_certificates;
        auto target = common::auth_target(w, c.basic_auth, std::nullopt);
        ASSERT_EQ(target.has_value(), c.expected);
        if (!target) continue;
        EXPECT_EQ(target->url, "https://127.0.0.1:8443/app");
        EXPECT_EQ(target->host, "127.0.0.1");
    }
}

TEST(AuthTarget, RestoredAddressLoadsButTrustStaysWithTheConfiguredHost) {
    auto w = entry("https://127.0.0.1:8443/");
    auto same_host = common::auth_target(w, true, std::string("https://127.0.0.1:8443/projects/7"));
    ASSERT_TRUE(same_host);
    EXPECT_EQ(same_host->url, "https://127.0.0.1:8443/projects/7");
    EXPECT_EQ(same_host->host, "127.0.0.1");

    auto other_host = common::auth_target(w, true, std::string("https://localhost:9000/elsewhere"));
    ASSERT_TRUE(other_host);
    EXPECT_EQ(other_host->url, "https://localhost:9000/elsewhere");
    EXPECT_EQ(other_host->host, "127.0.0.1");
}

TEST(AuthTarget, ConfiguredAddressWithoutHostGivesNone) {
    EXPECT_FALSE(common::auth_target(entry("not an address"), true, std::nullopt));
    EXPECT_FALSE(common::auth_target(entry("https:///nohost"), true, std::string("https://127.0.0.1/")));
}

TEST(WindowSize, ClampToTheLogicalWorkArea) {
    struct Case {
        const char* name;
        std::optional<kiln::Size> work_area;
        kiln::Size expected;
    } cases[] = {
        {"work area 1280 by 760", kiln::Size{1280, 760}, {1280, 720}},
        {"larger screen", kiln::Size{2560, 1400}, {1440, 900}},
        {"unknown monitor", std::nullopt, {1440, 900}},
        {"zero width", kiln::Size{0, 760}, {1440, 900}},
        {"height of 40", kiln::Size{1280, 40}, {1440, 900}},
        {"height just above 40", kiln::Size{1280, 41}, {1280, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto size = window::clamp_to_work_area({1440, 900}, c.work_area);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

TEST(WindowSize, MinimumSizeTakesTheUnclampedConfiguredSideWhereNoneIsSet) {
    struct Case {
        double min_width, min_height;
        std::optional<kiln::Size> expected;
    } cases[] = {
        {0, 300, kiln::Size{1440, 300}},
        {800, 0, kiln::Size{800, 900}},
        {800, 600, kiln::Size{800, 600}},
        {0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min_width << " by " << c.min_height);
        auto w = entry("https://127.0.0.1/");
        w.min_width = c.min_width;
        w.min_height = c.min_height;
        auto minimum = window::minimum_inner_size(w);
        ASSERT_EQ(minimum.has_value(), c.expected.has_value());
        if (!minimum) continue;
        EXPECT_EQ(minimum->width, c.expected->width);
        EXPECT_EQ(minimum->height, c.expected->height);
    }
    // The clamp of the inner size never reaches the minimum.
    auto w = entry("https://127.0.0.1/");
    w.min_height = 300;
    auto clamped = window::clamp_to_work_area({w.width, w.height}, kiln::Size{1280, 760});
    EXPECT_EQ(clamped.width, 1280);
    EXPECT_EQ(window::minimum_inner_size(w)->width, 1440);
}

TEST(TitleBarColor, FileTexts) {
    struct Case {
        const char* text;
        std::optional<kiln::Rgba> expected;
    } cases[] = {
        {"12,34,56", kiln::Rgba{12, 34, 56, 255}},
        {" 12 , 34 , 56 \n", kiln::Rgba{12, 34, 56, 255}},
        {"\t0,\t0,\t0\r\n", kiln::Rgba{0, 0, 0, 255}},
        {"255,255,255", kiln::Rgba{255, 255, 255, 255}},
        {"+12,34,+56", kiln::Rgba{12, 34, 56, 255}},
        {"007,08,9", kiln::Rgba{7, 8, 9, 255}},
        {"12,34", std::nullopt},
        {"12,34,56,78", std::nullopt},
        {"12,34,56,", std::nullopt},
        {"256,0,0", std::nullopt},
        {"99999999999999999999,0,0", std::nullopt},
        {"-1,0,0", std::nullopt},
        {"12,,56", std::nullopt},
        {"", std::nullopt},
        {"   \n", std::nullopt},
        {"a,b,c", std::nullopt},
        {"1 2,3,4", std::nullopt},
        {"++1,2,3", std::nullopt},
        {"+,2,3", std::nullopt},
        {"1.5,2,3", std::nullopt},
        {"0x10,2,3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        auto color = title_bar_color::parse(c.text);
        ASSERT_EQ(color.has_value(), c.expected.has_value());
        if (!color) continue;
        EXPECT_EQ(color->red, c.expected->red);
        EXPECT_EQ(color->green, c.expected->green);
        EXPECT_EQ(color->blue, c.expected->blue);
        EXPECT_EQ(color->alpha, 255);
    }
}

// The bar's text is light on dark colours and dark on light ones, whatever the hue.
TEST(TitleBarColor, TextReadsOnTheBar) {
    struct Case {
        kiln::Rgba bar;
        bool light;
    } cases[] = {
        {{0, 0, 0, 255}, true},        {{18, 52, 86, 255}, true}, {{12, 34, 56, 255}, true},
        {{200, 0, 0, 255}, true},      {{0, 0, 255, 255}, true},  {{255, 255, 255, 255}, false},
        {{255, 255, 0, 255}, false},   {{0, 200, 0, 255}, false}, {{240, 240, 240, 255}, false},
        {{128, 128, 128, 255}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.bar.red) << "," << int(c.bar.green) << "," << int(c.bar.blue));
        EXPECT_EQ(kiln::wants_light_text(c.bar), c.light);
    }
    // One window's sheet names that window only and paints both bars.
    auto css = kiln::title_bar_css("kiln-window-1", {18, 52, 86, 255});
    EXPECT_NE(css.find("#kiln-window-1 headerbar, #kiln-window-1 menubar { background: rgb(18,52,86);"),
              std::string::npos)
        << css;
    EXPECT_NE(css.find("color: rgb(255,255,255)"), std::string::npos) << css;
    // The drop-down menus hang below the menu bar's items in the style tree: a rule that gives
    // a colour may reach the bar's own item labels only, through child steps.
    std::size_t start = 0;
    while (start < css.size()) {
        auto open = css.find('{', start);
        if (open == std::string::npos) break;
        auto close = css.find('}', open);
        ASSERT_NE(close, std::string::npos) << css;
        std::string selectors = css.substr(start, open - start), body = css.substr(open, close - open);
        start = close + 1;
        bool colours_text = body.find(" color:") != std::string::npos || body.find("{ color:") != std::string::npos;
        for (std::size_t at = 0; at < selectors.size();) {
            auto comma = selectors.find(',', at);
            std::string selector = selectors.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma == std::string::npos ? selectors.size() : comma + 1;
            auto bar = selector.find("menubar");
            if (bar == std::string::npos) continue;
            std::string below = selector.substr(bar + 7);
            while (!below.empty() && below.back() == ' ') below.pop_back();
            SCOPED_TRACE(selector);
            EXPECT_TRUE(below.empty() || below.rfind(" > menuitem", 0) == 0) << "reaches past the bar's items";
            if (colours_text) {
                EXPECT_EQ(below, " > menuitem > label");
            }
        }
    }
}

TEST(LastUrl, OnlyHttpAndHttpsAddressesAreRestored) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"https://127.0.0.1/projects/7?tab=2#top", "https://127.0.0.1/projects/7?tab=2#top"},
        {"http://localhost:8080/", "http://localhost:8080/"},
        {"  https://127.0.0.1/x\n", "https://127.0.0.1/x"},
        {"\x01\thttps://127.0.0.1/x\x1f", "https://127.0.0.1/x"},
        {"HTTPS://127.0.0.1/", "HTTPS://127.0.0.1/"},
        {"file:///tmp/page.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"kiln://localhost/index.html", std::nullopt},
        {"no address at all", std::nullopt},
        {"/relative/path", std::nullopt},
        {"", std::nullopt},
        {"https://", std::nullopt},
        {std::string("https://127.0.0.1/a\0/b", 22), std::nullopt},
        {"https://127.0.0.1/?" + std::string(window::kLastUrlLimit - 19, 'a'),
         "https://127.0.0.1/?" + std::string(window::kLastUrlLimit - 19, 'a')},
        {"https://127.0.0.1/?" + std::string(window::kLastUrlLimit - 18, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text.substr(0, 40) << '"');
        EXPECT_EQ(window::parse_web_address(c.text), c.expected);
    }
}

TEST(PopupPolicy, SizedRequestsAndBlankPagesOpenWithoutNewWindow) {
    kiln::NewWindowFeatures sized;
    sized.size = kiln::Size{500, 600};
    kiln::NewWindowFeatures positioned;
    positioned.position = kiln::Position{10, 20};
    const kiln::NewWindowFeatures none;
    struct Case {
        const char* name;
        std::string url;
        const kiln::NewWindowFeatures& features;
        bool allowed;
    } cases[] = {
        {"sized", "http://127.0.0.1/popup", sized, true},
        {"sized blank", "about:blank", sized, true},
        {"unsized", "http://127.0.0.1/popup", none, false},
        {"position only", "http://127.0.0.1/popup", positioned, false},
        {"blank", "about:blank", none, true},
        {"blank with query", "about:blank?x=1", none, true},
        {"blank with fragment", "about:blank#top", none, true},
        {"other about page", "about:srcdoc", none, false},
        {"empty address", "", none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window::popup_allowed(false, c.url, c.features), c.allowed);
        EXPECT_TRUE(window::popup_allowed(true, c.url, c.features));
    }
}

TEST(PopupPolicy, WindowFeatureTexts) {
    struct Case {
        const char* text;
        std::optional<kiln::Size> size;
        std::optional<kiln::Position> position;
    } cases[] = {
        {"width=500,height=600", kiln::Size{500, 600}, std::nullopt},
        {"width=500", std::nullopt, std::nullopt},
        {"height=600", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"innerWidth=500,innerHeight=600", kiln::Size{500, 600}, std::nullopt},
        {"WIDTH=500,HEIGHT=600", kiln::Size{500, 600}, std::nullopt},
        {"width = 500 , height = 600", kiln::Size{500, 600}, std::nullopt},
        {"width=500 height=600", kiln::Size{500, 600}, std::nullopt},
        {"width=500px,height=600px", kiln::Size{500, 600}, std::nullopt},
        {"width=wide,height=600", std::nullopt, std::nullopt},
        {"width=500,height=600,left=10,top=20", kiln::Size{500, 600}, kiln::Position{10, 20}},
        {"screenX=10,screenY=20", std::nullopt, kiln::Position{10, 20}},
        {"left=10", std::nullopt, std::nullopt},
        {"noopener,width=500,height=600", kiln::Size{500, 600}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        auto features = kiln::parse_window_features(c.text);
        ASSERT_EQ(features.size.has_value(), c.size.has_value());
        if (features.size) {
            EXPECT_EQ(features.size->width, c.size->width);
            EXPECT_EQ(features.size->height, c.size->height);
        }
        ASSERT_EQ(features.position.has_value(), c.position.has_value());
        if (features.position) {
            EXPECT_EQ(features.position->x, c.position->x);
            EXPECT_EQ(features.position->y, c.position->y);
        }
    }
}

}
}
