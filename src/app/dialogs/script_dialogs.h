#pragma once
#include <functional>
#include <optional>
#include <string>

#include "framework/window.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vorn::dialogs {

enum class Kind { Alert = 0, Confirm = 1, Prompt = 2 };

// `accepted`: the first button was chosen; `text`: the field's text, only for an accepted prompt.
using Answer = std::function<void(bool accepted, std::optional<std::string> text)>;

// Answers the page's alert, confirm, prompt and the question before leaving a page that asks to
// be kept, with native dialogs from now on.
void install_script_dialogs(const kiln::Window& window);
// The same for a bare web view (the window building above uses this).
void connect_script_dialogs(WebKitWebView* view);

// Shows a dialog modal to the view's window alone (when it has one), titled "<host> says" after
// the document the view's main frame shows (when connected above), with the message as its
// accessible description, a prompt's field named and labelled by the message, and the buttons in
// the user-interface language; `answer` runs exactly once (also when the dialog goes away
// unanswered, as a cancel). Main thread; elsewhere it answers "not accepted" at once.
void present(WebKitWebView* view, const std::optional<std::string>& message,
             const std::optional<std::string>& default_text, Kind kind, Answer answer);

}
