/*
 * Puts an extension page's web view in a top-level GTK window that hides instead of closing and
 * keeps track of whether it is minimised. create connects three signals: the window's delete event
 * hides it, its window-state event writes minimized_, and the page's own close request goes
 * through the same delete path. The destructor disconnects the handlers that point into this
 * object before it destroys the window.
 */
#include "platform/extensions/page_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vorn::platform::extensions {

namespace {

// Returning TRUE stops GTK's default delete handling, which would destroy the window.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    // Closing only hides it: the window and its page stay until the next page replaces them.
    gtk_widget_hide(widget);
    return TRUE;
}

// data points at the owning PageWindow's minimized_; returning FALSE lets other handlers run as
// well.
gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    *static_cast<bool*>(data) = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

// The page's own window.close(): closed as its close button would, so it is only hidden.
void on_page_close(WebKitWebView*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

}

std::shared_ptr<PageWindow> PageWindow::create(const std::string& title, GObjectPtr<WebKitWebView> view) {
    // Built with new because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<PageWindow> page(new PageWindow());
    page->view_ = std::move(view);
    page->window_ = GObjectPtr<GtkWidget>::sink(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto* window = GTK_WINDOW(page->window_.get());
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, kWidth, kHeight);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Clearing the view's size request lets the window's default size decide the layout.
    gtk_widget_set_size_request(GTK_WIDGET(page->view_.get()), -1, -1);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page->view_.get()));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    // The address of minimized_ doubles as the key the destructor uses to disconnect this handler.
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), &page->minimized_);
    g_signal_connect(page->view_.get(), "close", G_CALLBACK(on_page_close), window);
    // Only the view is shown here; the window stays hidden until bring_forward presents it.
    gtk_widget_show(GTK_WIDGET(page->view_.get()));
    return page;
}

PageWindow::~PageWindow() {
    if (!window_) return;
    // Disconnected before destruction so that a late state event or page close cannot reach this
    // object.
    g_signal_handlers_disconnect_by_data(window_.get(), &minimized_);
    if (view_) g_signal_handlers_disconnect_by_data(view_.get(), window_.get());
    gtk_widget_destroy(window_.get());
}

// A hidden window is neither visible nor minimised, whatever minimized_ holds.
bool PageWindow::is_visible() const { return gtk_widget_get_visible(window_.get()) && !minimized_; }

bool PageWindow::is_minimized() const { return gtk_widget_get_visible(window_.get()) && minimized_; }

void PageWindow::load(const std::string& url) { webkit_web_view_load_uri(view_.get(), url.c_str()); }

void PageWindow::bring_forward() {
    gtk_window_deiconify(GTK_WINDOW(window_.get()));
    gtk_window_present(GTK_WINDOW(window_.get()));
}

}
