#include "framework/title_bar_paint.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "framework/app_core.h"
#include "framework/main_thread.h"

namespace vorn::kiln {

namespace {

double linear(uint8_t channel) {
    double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(Rgba color) {
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

constexpr Rgba kLightText{255, 255, 255, 255};
constexpr Rgba kDarkText{30, 30, 30, 255};

std::string rgb(Rgba color) {
    char text[32];
    std::snprintf(text, sizeof text, "rgb(%u,%u,%u)", color.red, color.green, color.blue);
    return text;
}

std::string rgba(Rgba color, double alpha) {
    char text[48];
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.2f)", color.red, color.green, color.blue, alpha);
    return text;
}

// Each window has a name of its own, so that one window's colour never reaches another.
std::string widget_name(const WindowCore& core) {
    char text[48];
    std::snprintf(text, sizeof text, "kiln-window-%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&core)));
    return text;
}

}

bool wants_light_text(Rgba color) {
    double background = luminance(color);
    double light = (luminance(kLightText) + 0.05) / (background + 0.05);
    double dark = (background + 0.05) / (luminance(kDarkText) + 0.05);
    return light >= dark;
}

std::string title_bar_css(const std::string& name, Rgba color) {
    color.alpha = 255;
    Rgba text = wants_light_text(color) ? kLightText : kDarkText;
    std::string bar = "#" + name + " headerbar";
    std::string menu = "#" + name + " menubar";
    // The bar's drop-down menus hang below its items in the style tree, so they would inherit
    // or match anything set on the menu bar or its items: only the items' own labels get the
    // text colour, and the menus keep the theme's.
    std::string item_label = menu + " > menuitem > label";
    std::string css;
    css += bar + ", " + menu + " { background: " + rgb(color) +
           "; background-image: none; border-color: " + rgb(color) + "; box-shadow: none; }\n";
    css += bar + ", " + bar + " label, " + bar + " image, " + bar + " button, " + item_label +
           " { color: " + rgb(text) + "; text-shadow: none; -gtk-icon-shadow: none; }\n";
    css +=
        bar +
        " button { background: transparent; background-image: none; border-color: transparent; box-shadow: none; }\n";
    css += bar + " button:hover, " + menu + " > menuitem:hover { background: " + rgba(text, 0.16) +
           "; background-image: none; }\n";
    css += bar + " button:active, " + bar + " button:checked { background: " + rgba(text, 0.28) + "; }\n";
    return css;
}

void paint_title_bar(WindowCore& core, Rgba color) {
    if (!core.window) return;
    std::string name = widget_name(core);
    gtk_widget_set_name(GTK_WIDGET(core.window), name.c_str());
    if (!core.title_bar_style) {
        core.title_bar_style = adopt_gobject(gtk_css_provider_new());
        // Above the application's own sheet, so that a coloured bar is never made transparent.
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(core.window)),
                                                  GTK_STYLE_PROVIDER(core.title_bar_style.get()),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    std::string css = title_bar_css(name, color);
    gtk_css_provider_load_from_data(core.title_bar_style.get(), css.c_str(), static_cast<gssize>(css.size()), nullptr);
}

void paint_title_bar_soon(const std::shared_ptr<WindowCore>& core, Rgba color) {
    bool queued = core->title_bar_wanted.has_value();
    core->title_bar_wanted = color;
    if (queued) return;
    // Above the redraw's priority, so that the colour reaches the next frame; below the page's
    // commands, so that a flood of them is answered first.
    post_to_main(
        [weak = std::weak_ptr<WindowCore>(core)] {
            auto core = weak.lock();
            if (!core) return;
            auto wanted = core->title_bar_wanted;
            core->title_bar_wanted.reset();
            if (wanted && !core->destroyed) paint_title_bar(*core, *wanted);
        },
        G_PRIORITY_HIGH_IDLE);
}

void forget_title_bar_paint(WindowCore& core) {
    if (!core.title_bar_style) return;
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                 GTK_STYLE_PROVIDER(core.title_bar_style.get()));
    core.title_bar_style = {};
}

}
