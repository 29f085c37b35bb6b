/*
 * Shows a GTK print dialog for a window and, once the user confirms, hands the chosen printer,
 * settings and page setup to a WebKit print operation. open_print_dialog builds the dialog and a
 * heap PrintJob that holds the window weakly and the operation strongly. The job belongs to the
 * dialog's response handler and is deleted when that handler goes with the dialog. on_response
 * clears the window's open flag, starts printing only for OK on a live window, and then destroys
 * the dialog.
 */
#include "framework/print_dialog.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "framework/app_core.h"
#include "framework/dialog_parent.h"
#include "util/gobject_ptr.h"

namespace vorn::kiln {

namespace {

struct PrintJob {
    std::weak_ptr<WindowCore> window;
    GObjectPtr<WebKitPrintOperation> operation;
};

void start_printing(GtkPrintUnixDialog* dialog, WebKitPrintOperation* operation) {
    // The dialog hands back its own new settings object, so it is adopted rather than retained.
    auto settings = adopt_gobject(gtk_print_unix_dialog_get_settings(dialog));
    // With no printer selected, the settings keep whatever printer they already name.
    if (auto* printer = gtk_print_unix_dialog_get_selected_printer(dialog))
        gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
    webkit_print_operation_set_print_settings(operation, settings.get());
    webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(dialog));
    // The operation keeps itself alive until the engine has finished with it.
    g_object_ref(operation);
    // The unary plus turns the capture-less lambda into a plain function pointer; its unref
    // balances the ref taken just above.
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) { g_object_unref(op); }),
                     nullptr);
    webkit_print_operation_print(operation);
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    auto window = job->window.lock();
    // Cleared for every response, so a later request for this window can open a new dialog.
    if (window) window->print_dialog_open = false;
    if (response == GTK_RESPONSE_OK && window && !window->destroyed)
        start_printing(GTK_PRINT_UNIX_DIALOG(dialog), job->operation.get());
    // Destroying the dialog lets its response handler, and with it the job, be freed, so nothing
    // reads the job afterwards.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}

Status open_print_dialog(const std::shared_ptr<WindowCore>& window, WebKitPrintOperation* operation) {
    auto& core = *window;
    // Checked before anything is created, so a refused request leaves nothing behind.
    if (core.print_dialog_open) return Err{std::string("a print dialog is already open for this window")};
    auto* dialog = gtk_print_unix_dialog_new(nullptr, nullptr);
    make_modal_to(GTK_WINDOW(dialog), core.window);
    gtk_print_unix_dialog_set_manual_capabilities(
        GTK_PRINT_UNIX_DIALOG(dialog),
        GtkPrintCapabilities(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_PREVIEW |
                             GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                             GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE |
                             GTK_PRINT_CAPABILITY_NUMBER_UP));
    gtk_print_unix_dialog_set_embed_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), TRUE);
    // A given operation is shared and gets an extra reference; otherwise a new one for the whole
    // view is owned outright.
    auto job_operation = operation ? retain_gobject(operation) : adopt_gobject(webkit_print_operation_new(core.view));
    auto* job = new PrintJob{window, std::move(job_operation)};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), job,
        [](gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); }, GConnectFlags(0));
    core.print_dialog_open = true;
    gtk_window_present(GTK_WINDOW(dialog));
    return success();
}

}
