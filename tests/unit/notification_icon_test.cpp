// A page's notification picture: which addresses the program fetches, and which answers become
// a picture.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "app/notification/notification_icon.h"

namespace vorn::notification {
namespace {

// Builds an opaque RGB picture of the given size filled with one colour and returns its bytes
// encoded in the named gdk-pixbuf format. The decode cases thereby use real encoded data. The GLib
// buffer is copied into the string and then freed.
std::string encoded(int width, int height, const char* type) {
    auto picture = adopt_gobject(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
    gdk_pixbuf_fill(picture.get(), 0xff000000);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(picture.get(), &buffer, &size, type, nullptr, nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

TEST(NotificationIcon, OnlyLoopbackAndThePagesOwnOriginAreFetched) {
    struct Case {
        const char* icon;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8080/i.png", true},
        {"http://localhost/i.png", true},
        {"http://[::1]:9/i.png", true},
        {"https://site.example/icons/i.png", true},
        {"https://site.example:443/i.png", true},
        {"http://site.example/i.png", false},       // another scheme is another origin
        {"https://cdn.site.example/i.png", false},  // another host
        {"https://site.example:8443/i.png", false},
        {"file:///etc/passwd", false},
        {"data:image/png;base64,AAAA", false},
        {"/i.png", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(icon_address_allowed(c.icon, "https://site.example"), c.allowed) << c.icon;
}

// decode_icon trusts the declared type only when the bytes match it. Parameters after ";" and
// letter case are ignored. The 256×64 PNG comes back as 128×32, keeping the aspect ratio, while a
// 16×8 one keeps its size. Every picture returned has an alpha channel, though the sources here
// have none.
TEST(NotificationIcon, OnlyThePictureItsTypeNamesIsDecodedAndScaledDown) {
    auto png = encoded(256, 64, "png");
    struct Case {
        const char* name;
        std::string type;
        std::string bytes;
        // Zero marks a case that must give no picture; height is then not read.
        int width;  // 0: no picture
        int height;
    } cases[] = {
        {"a PNG", "image/png", png, 128, 32},
        {"parameters and case", "Image/PNG; charset=binary", png, 128, 32},
        {"small stays small", "image/jpeg", encoded(16, 8, "jpeg"), 16, 8},
        {"a PNG named a JPEG", "image/jpeg", png, 0, 0},
        {"no picture type", "text/html", png, 0, 0},
        {"a type not taken", "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>", 0, 0},
        {"not a picture", "image/png", "<!doctype html>", 0, 0},
        {"cut inside its header", "image/png", png.substr(0, 20), 0, 0},
        {"too large to decode", "image/png", encoded(kMaxIconSide + 1, 1, "png"), 0, 0},
        {"empty", "image/png", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = decode_icon(c.type, c.bytes);
        if (!c.width) {
            EXPECT_FALSE(picture);
            continue;
        }
        ASSERT_TRUE(picture);
        EXPECT_EQ(gdk_pixbuf_get_width(picture.get()), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(picture.get()), c.height);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(picture.get()));
    }
}

}
}
