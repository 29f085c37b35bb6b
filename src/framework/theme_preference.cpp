/*
 * Keeps GTK's process-wide dark-theme preference in step with the window theme.
 */
#include "framework/theme_preference.h"

#include <gtk/gtk.h>

namespace vorn::kiln {

void apply_theme_preference(Theme theme) {
    auto* settings = gtk_settings_get_default();
    if (!settings) return;
    gboolean dark = FALSE;
    // Read first, so the set, which reloads every window's theme, happens only on a change.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    const gboolean wanted = theme == Theme::Dark;
    if (dark != wanted) g_object_set(settings, "gtk-application-prefer-dark-theme", wanted, nullptr);
}

}
