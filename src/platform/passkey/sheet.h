#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/weak_gobject.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace vorn::platform::passkey {

// What a sheet shows: a title, an optional informative text, an optional choice list (the first
// row selected) and its buttons, the first being the one that confirms.
struct SheetContent {
    std::string title;
    std::optional<std::string> informative;
    std::vector<std::string> choices;
    std::vector<std::string> buttons;
};

struct SheetOutcome {
    bool first_button = false;  // ended with the confirming button
    std::optional<int> choice;  // the selected row, when there is a choice list
};

// A modal message dialog, transient for the page's window, standing in for a sheet attached to
// it. Escape and the window's close button end it like any button but the first. Main thread only.
class Sheet : public std::enable_shared_from_this<Sheet> {
public:
    // Builds the dialog; nothing shows before show(). `on_end` runs at most once.
    static std::shared_ptr<Sheet> create(GtkWindow* parent, SheetContent content,
                                         std::function<void(SheetOutcome)> on_end);
    ~Sheet() = default;
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    void show();
    // Closes the dialog and ends the sheet as a dismissal.
    void end();
    // The window it is attached to is gone, hidden and not minimized: no one can answer it.
    bool stale() const;

private:
    Sheet() = default;
    void finish(bool first_button);
    static void on_response(GtkWidget* dialog, int response, gpointer data);

    WeakGObject<GtkWindow> parent_;
    WeakGObject<GtkWidget> dialog_;
    GObjectPtr<GtkWidget> choices_;  // the list's scrolled frame
    GObjectPtr<GtkWidget> rows_;     // the list itself
    std::function<void(SheetOutcome)> on_end_;
    bool ended_ = false;
};

}
