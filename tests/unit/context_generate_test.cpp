// The generated context and the framework configuration text it is made from.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>

#include "framework/config/framework_config.h"
#include "app/invoke/dispatcher.h"
#include "framework/acl/acl.h"
#include "framework/context/context.h"
#include "util/assets.h"

using namespace vorn::kiln;

// The test pins the values built into the application: package name and version, the identity in
// the configuration, both icons, the single frontend page and the access list. Any change to the
// embedded texts or assets has to be matched by a change to these expectations.
TEST(ContextGenerate, CarriesTheBuildTimeValues) {
    auto made = generate_context();
    ASSERT_TRUE(made.ok()) << made.error();
    const Context& context = *made;

    EXPECT_EQ(context.package.name, "Lystrand");
    EXPECT_EQ(context.package.version, "0.1.0");
    EXPECT_FALSE(context.package.authors.empty());
    EXPECT_FALSE(context.package.description.empty());

    const auto& config = context.config;
    EXPECT_EQ(config.product_name, "Lystrand");
    EXPECT_EQ(config.main_binary_name, "vorn-lystrand");
    EXPECT_EQ(config.version, "0.1.0");
    EXPECT_EQ(config.identifier, "org.lystrand.vorn");
    EXPECT_TRUE(g_application_id_is_valid(config.identifier.c_str()));
    EXPECT_EQ(config.bundle.icon, std::vector<std::string>{"icons/lystrand.icns"});
    ASSERT_TRUE(config.app.tray_icon.has_value());
    EXPECT_EQ(config.app.tray_icon->id, "vorn-tray");
    EXPECT_EQ(config.app.tray_icon->icon_path, "png/icon_512.png");

    // The window icon and the tray icon must both be 512 by 512; at 4 bytes of RGBA per pixel, 512
    // × 512 × 4 gives the 1,048,576 bytes expected from byte_size.
    for (const Icon* icon : {&context.default_window_icon, &*context.tray_icon}) {
        EXPECT_EQ(icon->width, 512u);
        EXPECT_EQ(icon->height, 512u);
        EXPECT_EQ(icon->byte_size(), 1'048'576u);
    }

    // The asset table holds exactly one entry, so looking up a path that is not in it must give
    // null.
    ASSERT_EQ(context.assets.size(), 1u);
    const FrontendAsset* page = context.find_asset("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_NE(page->content.find("<html"), std::string_view::npos);
    EXPECT_EQ(context.find_asset("/missing.html"), nullptr);

    // The manifests carry an entry under "__app-acl__" and there is exactly one capability; the
    // access list built from them is then checked against each command in the dispatcher's table.
    EXPECT_TRUE(context.manifests->contains("__app-acl__"));
    ASSERT_EQ(context.capabilities.size(), 1u);
    // Every command the application answers is granted to its own pages in every window it makes.
    auto acl = context.make_acl();
    // Each command is tried from three window labels (a plain one, a numbered one and a popup
    // one), all loading the bundled index page. A failure names both the command and the label, so
    // a missing grant is easy to find.
    for (const auto& command : vorn::invoke::app_command_table())
        for (const char* label : {"vorn", "vorn-2", "vorn-popup-3"})
            EXPECT_TRUE(acl->allows(label, "kiln://localhost/index.html", command.name))
                << command.name << " " << label;
}

// The icon must be square with four bytes per pixel, transparent in its top-left and bottom-right
// corners, and opaque at its centre and at a point near the top edge.
TEST(ContextGenerate, IconIsAnOpaqueShapeOnATransparentGround) {
    // The full icon and the one drawn at tray and notification size are the same picture.
    for (const Icon& icon : {generate_context().value().default_window_icon, app_icon_small()}) {
        SCOPED_TRACE(icon.width);
        const int size = static_cast<int>(icon.width);
        ASSERT_EQ(icon.height, icon.width);
        ASSERT_EQ(icon.byte_size(), static_cast<size_t>(size) * size * 4);
        // Pixels are stored row by row in RGBA order, so the alpha of (x, y) is at byte (y*size +
        // x)*4 + 3. For the 64-pixel icon, (32, 32) gives (32*64 + 32)*4 + 3 = 8323.
        auto alpha = [&](int x, int y) { return icon.rgba[(static_cast<size_t>(y) * size + x) * 4 + 3]; };
        EXPECT_EQ(alpha(0, 0), 0);
        EXPECT_EQ(alpha(size - 1, size - 1), 0);
        EXPECT_EQ(alpha(size / 2, size / 2), 255);
        // The y coordinate scales with the size: row 40 in the 512-pixel icon and row 5 in the
        // 64-pixel one (64*40/512 = 5), so both sizes are probed at the same place in the picture.
        EXPECT_EQ(alpha(size / 2, size * 40 / 512), 255);
    }
    EXPECT_EQ(app_icon_small().width, 64u);
}

// take_identity copies only the fields the given configuration sets. An identifier alone changes
// the identifier and leaves both product name and package name as built. A product name then
// changes the configuration's product name and the package name together, while the package
// version stays.
TEST(ContextGenerate, TakesTheTextsIdentityOnlyWhereItNamesOne) {
    auto context = generate_context().value();
    FrameworkConfig text;
    text.identifier = "org.example.other";
    context.take_identity(text);
    EXPECT_EQ(context.config.identifier, "org.example.other");
    EXPECT_EQ(context.config.product_name, "Lystrand");
    EXPECT_EQ(context.package.name, "Lystrand");

    text.product_name = "Other";
    context.take_identity(text);
    EXPECT_EQ(context.config.product_name, "Other");
    EXPECT_EQ(context.package.name, "Other");
    EXPECT_EQ(context.package.version, "0.1.0");
}

// Five builds are timed together and averaged, so one slow run does not decide the result; on
// average each build must take under 50 milliseconds.
TEST(ContextGenerate, IsCheapEnoughForEveryStart) {
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(generate_context().ok());
    auto each = (std::chrono::steady_clock::now() - started) / 5;
    EXPECT_LT(each, std::chrono::milliseconds(50));
}

// The embedded framework configuration must parse, and its bundle and macOS settings are pinned
// here, so any edit of the embedded text shows up as a failure.
TEST(FrameworkConfigText, EmbeddedTextReadsAsBuilt) {
    auto config = embedded_framework_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_FALSE(config->app.with_global_kiln);
    EXPECT_TRUE(config->app.security.headers.empty());
    EXPECT_FALSE(config->app.security.csp.has_value());
    EXPECT_TRUE(config->bundle.active);
    EXPECT_EQ(config->bundle.targets, std::vector<std::string>{"dmg"});
    EXPECT_EQ(config->bundle.resources, std::vector<std::string>{"icons/lystrand.icns"});
    const auto& mac = config->bundle.macos;
    EXPECT_EQ(mac.signing_identity, "-");
    EXPECT_TRUE(mac.hardened_runtime);
    EXPECT_EQ(mac.entitlements, "entitlements.plist");
    EXPECT_EQ(mac.info_plist, "Info.plist");
    EXPECT_EQ(mac.dmg.background, "assets/macos/dmg/background.png");
    // The three dmg layout values are optional; asserting them together stops the test before any
    // of the dereferences below.
    ASSERT_TRUE(mac.dmg.window_size && mac.dmg.app_position && mac.dmg.application_folder_position);
    EXPECT_EQ(mac.dmg.window_size->width, 680u);
    EXPECT_EQ(mac.dmg.window_size->height, 420u);
    EXPECT_EQ(mac.dmg.app_position->x, 190);
    EXPECT_EQ(mac.dmg.app_position->y, 250);
    EXPECT_EQ(mac.dmg.application_folder_position->x, 500);
    EXPECT_EQ(mac.dmg.application_folder_position->y, 250);
    // Four-space indentation, as the other configuration texts.
    EXPECT_NE(vorn::assets::text(kFrameworkConfigAsset).find("\n    \"productName\""), std::string_view::npos);
}

// An unknown key such as "unknown" is accepted without error. Every field but the identifier falls
// back to its default: no product name, no global kiln object, no tray icon.
TEST(FrameworkConfigText, SmallTextTakesDefaults) {
    auto config = parse_framework_config(R"({"identifier": "org.example.app", "unknown": [1]})");
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->identifier, "org.example.app");
    EXPECT_FALSE(config->product_name.has_value());
    EXPECT_FALSE(config->app.with_global_kiln);
    EXPECT_FALSE(config->app.tray_icon.has_value());
}

// Each reader error ends with the place where the reader gave up. For example, it is column 2
// after "{}", column 16 at the 5 in the third case, and column 32 at the closing quote of the
// repeated key.
TEST(FrameworkConfigText, ReaderErrorsCarryTheirPlace) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (auto [text, error] : std::initializer_list<Case>{
             {"", "EOF while parsing a value at line 1 column 0"},
             {"{}", "missing field `identifier` at line 1 column 2"},
             {"{\"identifier\": 5}", "invalid type: integer `5`, expected a string at line 1 column 16"},
             {"{\"identifier\": \"a\", \"identifier\": \"b\"}", "duplicate field `identifier` at line 1 column 32"},
             {"{\"identifier\": \"a\",\n \"app\": {\"withGlobalKiln\": \"no\"}}",
              "invalid type: string \"no\", expected a boolean at line 2 column 31"},
             {"{\"identifier\": \"a\", \"app\": {\"trayIcon\": {\"id\": \"t\"}}}",
              "missing field `iconPath` at line 1 column 51"},
         }) {
        // Every case must fail, and its message must match in full, place included.
        auto config = parse_framework_config(text);
        ASSERT_FALSE(config.ok()) << text;
        EXPECT_EQ(config.error(), error) << text;
    }
}
