// The texts compiled into the program: what the start reads is there and reads as built.
#include "util/assets.h"

#include <gtest/gtest.h>

#include "app/config/vorn_config.h"
#include "app/startup/run.h"
#include "framework/config/framework_config.h"

using namespace vorn;

TEST(Assets, TheTextsTheStartReadsAreEmbeddedAndRead) {
    auto texts = startup::embedded_texts();
    auto app = config::read_vorn_config(texts.app_config);
    ASSERT_TRUE(app.ok()) << app.error().to_string();
    EXPECT_FALSE(app->windows.empty());
    auto framework = kiln::parse_framework_config(texts.framework_config);
    ASSERT_TRUE(framework.ok()) << framework.error();
    EXPECT_FALSE(framework->identifier.empty());
    EXPECT_EQ(assets::find("config/vorn.json"), std::optional<std::string_view>(texts.app_config));
}

TEST(Assets, UnknownNameIsAbsent) {
    EXPECT_FALSE(assets::find("no/such/file").has_value());
    EXPECT_TRUE(assets::text("no/such/file").empty());
    EXPECT_FALSE(assets::find("config").has_value());  // a folder is no asset
}
