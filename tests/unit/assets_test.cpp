#include "util/assets.h"

#include <gtest/gtest.h>

TEST(Assets, UnknownNameIsEmpty) {
    EXPECT_FALSE(vorn::assets::find("no/such/file").has_value());
    EXPECT_TRUE(vorn::assets::text("no/such/file").empty());
}
