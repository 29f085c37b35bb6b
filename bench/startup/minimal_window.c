/* The yardstick for start-up: one GtkWindow holding one WebKitWebView, loading the address given.
 * Usage: minimal_window [--policy never|always] URL
 * With --policy the view composites as told (the program picks never without a GPU, always with
 * one); without it the engine's default settings stay. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* policy = NULL;
    int next = 1;
    if (argc > 2 && strcmp(argv[1], "--policy") == 0) {
        policy = argv[2];
        next = 3;
    }
    if (next >= argc) {
        g_printerr("usage: minimal_window [--policy never|always] URL\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    /* The same size as the program's window, so both lay out and paint the same area. */
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* view = webkit_web_view_new();
    if (policy) {
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_hardware_acceleration_policy(settings, strcmp(policy, "always") == 0
                                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[next]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
