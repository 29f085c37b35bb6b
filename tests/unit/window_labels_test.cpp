// Window labels are stored (the window-state file) and matched (the capability's "vorn" and
// "vorn-*"), so a label the program makes must be one the rules recognise.
#include <gtest/gtest.h>

#include "app/common/window_labels.h"
#include "framework/acl/acl.h"
#include "framework/context/context.h"

using namespace vorn;

// Each label the program makes is read back as the kind it was made for, and the shipped
// capability grants the page commands to every window the program makes, never to another.
TEST(WindowLabels, MadeLabelsAreRecognisedAndGranted) {
    auto context = kiln::generate_context();
    ASSERT_TRUE(context.ok()) << context.error();
    auto acl = context->make_acl();
    for (std::size_t n : {std::size_t{1}, std::size_t{42}}) {
        const auto additional = common::window_label::additional(n);
        const auto popup = common::window_label::popup(n);
        EXPECT_TRUE(common::window_label::is_additional(additional)) << additional;
        EXPECT_FALSE(common::window_label::is_popup(additional)) << additional;
        EXPECT_TRUE(common::window_label::is_popup(popup)) << popup;
        EXPECT_FALSE(common::window_label::is_additional(popup)) << popup;
        for (const auto& label : {std::string(common::window_label::main), additional, popup})
            EXPECT_TRUE(acl->allows(label, "kiln://localhost/index.html", "set_zoom")) << label;
    }
    EXPECT_FALSE(acl->allows("other", "kiln://localhost/index.html", "set_zoom"));
}

TEST(WindowLabels, KindOfALabel) {
    struct Case {
        const char* label;
        bool popup;
        bool additional;
    };
    const Case cases[] = {
        {"vorn", false, false},         {"vorn-3", false, true},     {"vorn-popup-3", true, false},
        {"vorn-popup-", true, false},   {"vorn-popup", false, true}, {"Vorn-popup-1", false, false},
        {"other-vorn-1", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::window_label::is_popup(c.label), c.popup) << c.label;
        EXPECT_EQ(common::window_label::is_additional(c.label), c.additional) << c.label;
    }
}
