// The About item's panel names the product, shows its icon and its version, not what GTK guesses
// from the program file.
#include <gtest/gtest.h>

#include <vector>

#include "app/menu/app_menu.h"
#include "app_harness.h"
#include "framework/context/icon.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

using namespace vorn::menu;

std::vector<GtkAboutDialog*> about_panels() {
    GList* toplevels = gtk_window_list_toplevels();
    std::vector<GtkAboutDialog*> found;
    for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_ABOUT_DIALOG(item->data)) found.push_back(GTK_ABOUT_DIALOG(item->data));
    g_list_free(toplevels);
    return found;
}

GtkAboutDialog* open_about_panel() {
    auto panels = about_panels();
    return panels.empty() ? nullptr : panels.back();
}

TEST(AboutPanel, NamesTheProductWithItsIconAndVersion) {
    ASSERT_TRUE(ensure_gtk());
    kiln::Builder builder;
    run_app(builder, [](kiln::App app) {
        ASSERT_TRUE(build_app_menu(app, false, false, {}).ok());
        ASSERT_EQ(open_about_panel(), nullptr);
        g_action_group_activate_action(G_ACTION_GROUP(app.gtk_application()), "about", nullptr);
        GtkAboutDialog* panel = open_about_panel();
        ASSERT_NE(panel, nullptr);
        const auto info = test_app_info();
        EXPECT_STREQ(gtk_about_dialog_get_program_name(panel), info.product_name.c_str());
        EXPECT_STREQ(gtk_about_dialog_get_version(panel), info.version.c_str());
        EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(panel)), "About " + info.product_name);
        // The application's own picture: its middle pixel is the icon's, opaque.
        GdkPixbuf* logo = gtk_about_dialog_get_logo(panel);
        ASSERT_NE(logo, nullptr);
        ASSERT_EQ(gdk_pixbuf_get_n_channels(logo), 4);
        const int size = gdk_pixbuf_get_width(logo);
        EXPECT_EQ(gdk_pixbuf_get_height(logo), size);
        EXPECT_GE(size, 64);
        const guchar* middle = gdk_pixbuf_read_pixels(logo) + (size / 2) * gdk_pixbuf_get_rowstride(logo) +
                               (size / 2) * 4;
        kiln::Icon icon = kiln::app_icon();
        const std::uint8_t* expected = icon.rgba.data() + (icon.height / 2 * icon.width + icon.width / 2) * 4;
        EXPECT_EQ(middle[3], 255);
        for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(middle[channel], expected[channel], 24) << channel;
        // Chosen again, the open panel comes forward and no second one opens; once closed, the
        // item opens a new one.
        g_action_group_activate_action(G_ACTION_GROUP(app.gtk_application()), "about", nullptr);
        EXPECT_EQ(about_panels(), std::vector<GtkAboutDialog*>{panel});
        gtk_widget_destroy(GTK_WIDGET(panel));
        EXPECT_TRUE(about_panels().empty());
        g_action_group_activate_action(G_ACTION_GROUP(app.gtk_application()), "about", nullptr);
        ASSERT_EQ(about_panels().size(), 1u);
        gtk_widget_destroy(GTK_WIDGET(open_about_panel()));
    });
}

}
}
