/* The yardstick for start-up: one GtkWindow holding one WebKitWebView, loading the address given.
 * Usage: minimal_window [--policy never|always] [--gestures] URL
 * With --policy the view composites as told (the program picks never without a GPU, always with
 * one); without it the engine's default settings stay. --gestures turns on back-forward swipes, as
 * the program does. */
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

/* The same step lines as the program writes, so both start-ups can be laid side by side. */
static void trace_step(const char* step) {
    static int fd = -2;
    if (fd == -2) {
        const char* path = getenv("VORN_TRACE_FILE");
        fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }
    if (fd < 0) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[128];
    int length = snprintf(line, sizeof line, "%s %lld\n", step, (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    if (length > 0 && write(fd, line, (size_t)length) < 0) fd = -1;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event == WEBKIT_LOAD_COMMITTED) trace_step("load-committed");
    if (event == WEBKIT_LOAD_FINISHED) trace_step("load-finished");
}

int main(int argc, char** argv) {
    trace_step("main");
    gtk_init(&argc, &argv);
    trace_step("gtk-ready");
    const char* policy = NULL;
    gboolean gestures = FALSE;
    int next = 1;
    for (; next < argc && strncmp(argv[next], "--", 2) == 0; ++next) {
        if (strcmp(argv[next], "--gestures") == 0) gestures = TRUE;
        else if (strcmp(argv[next], "--policy") == 0 && next + 1 < argc) policy = argv[++next];
        else break;
    }
    if (next >= argc) {
        g_printerr("usage: minimal_window [--policy never|always] [--gestures] URL\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    /* The same size as the program's window, so both lay out and paint the same area. */
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* view = webkit_web_view_new();
    trace_step("view-created");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    /* The program turns on back-forward swipes, for which the engine keeps page snapshots. */
    if (gestures)
        webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
    if (policy) {
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_hardware_acceleration_policy(settings, strcmp(policy, "always") == 0
                                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    trace_step("navigation-start");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[next]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
