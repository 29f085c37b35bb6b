/*
 * Builds the arguments of the notification server's Notify call and reads its GetCapabilities
 * reply. notify_parameters packs the hints (desktop entry, the image as raw pixel data, sound
 * suppression), the action list and the body. The body is escaped only when the caller passes
 * true, which it learns by running announces_body_markup on the capabilities reply.
 */
#include "framework/notify_message.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

namespace vorn::kiln {

namespace {

// (width, height, rowstride, has alpha, bits per sample, channels, pixels)
GVariant* image_data(GdkPixbuf* image) {
    // The whole pixel buffer goes as one byte array with an element size of 1, so the receiver
    // walks its rows by the rowstride sent beside it.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(image),
                                                gdk_pixbuf_get_byte_length(image), 1);
    // "@ay" takes the prepared byte array as it is, in the order the tuple comment above lists.
    return g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image),
                         gdk_pixbuf_get_rowstride(image), gdk_pixbuf_get_has_alpha(image),
                         gdk_pixbuf_get_bits_per_sample(image), gdk_pixbuf_get_n_channels(image), bytes);
}

}

GVariant* notify_parameters(const NotifyRequest& n, bool body_markup) {
    // The hints dictionary is built up in a builder and handed to g_variant_new below as "a{sv}",
    // which ends the builder.
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!n.desktop_entry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.desktop_entry.c_str()));
    if (n.image) g_variant_builder_add(&hints, "{sv}", "image-data", image_data(n.image.get()));
    if (n.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    // The label of the "default" action is never shown.
    const char* with_default[] = {"default", "Open", nullptr};
    const char* none[] = {nullptr};
    std::string body = body_markup ? escape_body_markup(n.body) : n.body;
    // The last argument, -1, leaves the expiry to the server.
    return g_variant_new("(susss^asa{sv}i)", n.app_name.c_str(), n.replaces, n.app_icon.c_str(), n.title.c_str(),
                         body.c_str(), n.default_action ? with_default : none, &hints, -1);
}

bool announces_body_markup(GVariant* reply) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) return false;
    GVariantPtr list(g_variant_get_child_value(reply, 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        GVariantPtr item(g_variant_get_child_value(list.get(), i));
        // Every entry of the string array is compared; the first "body-markup" answers true.
        if (std::string_view(g_variant_get_string(item.get(), nullptr)) == "body-markup") return true;
    }
    return false;
}

std::string escape_body_markup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Each character is handled on its own, so "a<b & c" gives "a&lt;b &amp; c"; quotes stay as
    // they are.
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

}
