// Window labels are stored (the window-state file) and matched (the capability file's "vorn" and
// "vorn-*"), so their spelling is part of the program's contract.
#include <gtest/gtest.h>

#include "app/common/window_labels.h"

using namespace vorn;

TEST(WindowLabels, SpelledAsStoredAndGranted) {
    EXPECT_STREQ(window_label::main, "vorn");
    EXPECT_EQ(window_label::additional(1), "vorn-1");
    EXPECT_EQ(window_label::additional(42), "vorn-42");
    EXPECT_EQ(window_label::popup(7), "vorn-popup-7");
}

TEST(WindowLabels, KindOfALabel) {
    struct Case {
        const char* label;
        bool popup;
        bool additional;
    };
    const Case cases[] = {
        {"vorn", false, false},         {"vorn-3", false, true},      {"vorn-popup-3", true, false},
        {"vorn-popup-", true, false},   {"vorn-popup", false, true},  {"Vorn-popup-1", false, false},
        {"other-vorn-1", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_label::is_popup(c.label), c.popup) << c.label;
        EXPECT_EQ(window_label::is_additional(c.label), c.additional) << c.label;
    }
}
