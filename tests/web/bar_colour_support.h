#pragma once
// The colours a window's bar is drawn in, and the page's background where it has none.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <tuple>
#include <utility>

#include "framework/window.h"

namespace vorn::test {

// A colour as whole red, green and blue values.
using Rgb = std::tuple<int, int, int>;
inline Rgb rgb_of(const GdkRGBA& color) {
    return {static_cast<int>(color.red * 255 + 0.5), static_cast<int>(color.green * 255 + 0.5),
            static_cast<int>(color.blue * 255 + 0.5)};
}

// What the window's style gives its header bar: background and text colour.
inline std::pair<Rgb, Rgb> bar_colours_of(const kiln::Window& window) {
    auto* context = gtk_widget_get_style_context(GTK_WIDGET(window.header_bar()));
    GdkRGBA* background = nullptr;
    gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color", &background, nullptr);
    GdkRGBA text{};
    gtk_style_context_get_color(context, gtk_style_context_get_state(context), &text);
    Rgb painted = background ? rgb_of(*background) : Rgb{-1, -1, -1};
    if (background) gdk_rgba_free(background);
    return {painted, rgb_of(text)};
}

// The page's background as the web view draws it where the page has none.
inline Rgb view_background_of(const kiln::Window& window) {
    GdkRGBA color{};
    webkit_web_view_get_background_color(window.webview(), &color);
    return rgb_of(color);
}

}
