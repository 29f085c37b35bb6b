/*
 * Draws a back or forward chevron on a GTK drawing area. make_chevron sizes the area and hooks its
 * draw signal, packing the direction into the callback's pointer. draw_chevron unpacks that value
 * to pick one of two fixed three-point strokes.
 */
#include "app/nav_buttons/chevron.h"

namespace vorn::nav_buttons {

namespace {

constexpr int chevron_size = 16;

struct Stroke {
    double x1, y1, x2, y2, x3, y3;
};
// Coordinates with the origin at the top left.
constexpr Stroke back_stroke{10.5, 2.5, 5.0, 8.0, 10.5, 13.5};
constexpr Stroke forward_stroke{5.5, 2.5, 11.0, 8.0, 5.5, 13.5};

gboolean draw_chevron(GtkWidget* widget, cairo_t* cr, gpointer data) {
    // The direction travels as an integer inside the pointer, so there is no allocation to free
    // when the area goes.
    const Stroke& stroke = GPOINTER_TO_INT(data) == static_cast<int>(Direction::Back) ? back_stroke : forward_stroke;
    GdkRGBA color;
    auto* style = gtk_widget_get_style_context(widget);
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &color);
    gdk_cairo_set_source_rgba(cr, &color);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, stroke.x1, stroke.y1);
    cairo_line_to(cr, stroke.x2, stroke.y2);
    cairo_line_to(cr, stroke.x3, stroke.y3);
    cairo_stroke(cr);
    // Returning TRUE stops the area's other draw handlers from running after this one.
    return TRUE;
}

}

GtkWidget* make_chevron(Direction direction) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, chevron_size, chevron_size);
    g_signal_connect(area, "draw", G_CALLBACK(draw_chevron), GINT_TO_POINTER(static_cast<int>(direction)));
    return area;
}

}
