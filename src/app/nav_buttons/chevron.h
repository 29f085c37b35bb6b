#pragma once
#include <gtk/gtk.h>

namespace vorn::nav_buttons {

enum class Direction { Back, Forward };

// A 16 by 16 chevron drawn in the button's text colour, so it follows the theme and the
// insensitive state.
GtkWidget* make_chevron(Direction direction);

}
