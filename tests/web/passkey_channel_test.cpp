// The passkey channel in a whole application: the page bridge posts to the real channel, the
// ceremonies run with real keys kept under a device key in a real Secret Service, their sheets
// and the password prompt are real dialogs that the test answers, and the password is checked by
// the real PAM stack with a configuration of the test's own. Registrations and assertions are
// checked by an independent verifier.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/passkey/passkey_channel.h"
#include "app/passkey/store.h"
#include "app_harness.h"
#include "pam_config.h"
#include "platform/secret/secret_key_store.h"
#include "secret_service.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "program.h"
#include "util/assets.h"
#include "util/base64.h"
#include "web_fixture.h"
#include "webauthn_verifier.h"

namespace vorn::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Page helpers: t.track(name, promise) keeps a promise's outcome under t.tracked[name].
const char* kPageHelpers = R"JS(
window.t = {
  tracked: {},
  describe(e) {
    if (e instanceof DOMException) return e.name;
    if (e instanceof Error) return e.constructor.name;
    return String(e);
  },
  track(name, promise) {
    const box = t.tracked[name] = { state: 'pending' };
    promise.then(v => { box.state = 'fulfilled'; box.value = v; },
                 e => { box.state = 'rejected'; box.error = t.describe(e); });
  },
  bytes(list) { return new Uint8Array(list); },
  create(user, extra) {
    const publicKey = Object.assign({
      challenge: t.bytes([1, 2, 3, 4, 5, 6, 7, 8]),
      rp: { name: 'Test' },
      user: { id: t.bytes(user.id), name: user.name, displayName: user.displayName || '' },
      pubKeyCredParams: [{ type: 'public-key', alg: -7 }],
      extensions: { credProps: true }
    }, extra || {});
    return navigator.credentials.create(Object.assign({ publicKey }, user.signal ? { signal: user.signal } : {}))
      .then(c => c.toJSON());
  },
  get(extra, signal) {
    const publicKey = Object.assign({ challenge: t.bytes([9, 8, 7, 6, 5, 4, 3, 2]) }, extra || {});
    return navigator.credentials.get(Object.assign({ publicKey }, signal ? { signal } : {})).then(c => c.toJSON());
  }
};
)JS";

// Must stay the unpadded Base64url form of the challenge bytes that t.create puts in every
// request, since the verifier compares it with the challenge signed into the registration; change
// both together.
const char* kCreateChallenge = "AQIDBAUGBwg";  // 1..8
// Likewise the challenge that t.get sends, which the verifier compares with the one signed into
// the assertion.
const char* kGetChallenge = "CQgHBgUEAwI";     // 9..2

// ---- Dialogs, found among the process's toplevel windows ----

std::vector<GtkWidget*> open_dialogs() {
    // Only visible message dialogs count, so the page windows are never in the list and a dialog
    // that is hidden but not yet destroyed already counts as gone.
    std::vector<GtkWidget*> dialogs;
    // The returned list does not hold references of its own, so the pointers kept here are
    // borrowed and may go stale once a dialog is destroyed.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) dialogs.push_back(widget);
    }
    g_list_free(toplevels);
    return dialogs;
}

// True as soon as no visible message dialog is left; false when the timeout runs out first.
bool wait_no_dialog(Millis timeout = 5s) {
    return run_until([] { return open_dialogs().empty(); }, timeout);
}

// The property is read as a newly allocated copy, freed here, and a null value becomes "", so
// callers can compare with "" for an empty line.
std::string property_text(GtkWidget* dialog, const char* name) {
    char* text = nullptr;
    g_object_get(dialog, name, &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The dialog's primary text is what these tests call its title; the secondary text is the
// informative line under it.
std::string dialog_title(GtkWidget* dialog) { return property_text(dialog, "text"); }
std::string dialog_informative(GtkWidget* dialog) { return property_text(dialog, "secondary-text"); }

// Polls the open dialogs until one has exactly this primary text; the comparison is
// case-sensitive, which is what tells the picker ("Sign In to …") from the password prompt ("Sign
// in to …").
GtkWidget* wait_dialog_titled(const std::string& title, Millis timeout = 10s) {
    GtkWidget* found = nullptr;
    // The result of run_until is not needed: `found` stays null on timeout, and callers assert on
    // that.
    run_until(
        [&] {
            for (GtkWidget* dialog : open_dialogs())
                if (dialog_title(dialog) == title) found = dialog;
            return found != nullptr;
        },
        timeout);
    return found;
}

// Visits the widget itself first, then each container child depth first, so a later match in the
// walk overrides an earlier one in the callers below.
void collect(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
    visit(widget);
    if (GTK_IS_CONTAINER(widget)) {
        // The child list is freed after the walk; the children themselves are not released here.
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next) collect(GTK_WIDGET(child->data), visit);
        g_list_free(children);
    }
}

// Labels come in walk order, which is why the tests expect "Cancel", "Allow" on the prompt but
// "Continue", "Cancel" on the picker.
std::vector<std::string> button_labels(GtkWidget* dialog) {
    std::vector<std::string> labels;
    collect(dialog, [&](GtkWidget* w) {
        // Buttons without a label are skipped, as are buttons whose direct parent is a combo box.
        if (GTK_IS_BUTTON(w) && !GTK_IS_COMBO_BOX(gtk_widget_get_parent(w)) && gtk_button_get_label(GTK_BUTTON(w)))
            labels.emplace_back(gtk_button_get_label(GTK_BUTTON(w)));
    });
    return labels;
}

// Clicks the last button in walk order whose label matches exactly, hidden or not; false when no
// button has that label, so nothing happened.
bool click(GtkWidget* dialog, const std::string& label) {
    GtkWidget* target = nullptr;
    collect(dialog, [&](GtkWidget* w) {
        if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) && label == gtk_button_get_label(GTK_BUTTON(w)))
            target = w;
    });
    // Emits the button's clicked signal, which runs the same handlers as a pointer click.
    if (target) gtk_button_clicked(GTK_BUTTON(target));
    return target != nullptr;
}

// What the Escape key does to a dialog.
void press_escape(GtkWidget* dialog) { g_signal_emit_by_name(dialog, "close"); }

// A key pressed on the dialog: it goes to the widget with the focus, as a user's key would.
// The window manager's word that the dialog has the keyboard, as when the user brings it to the
// front: the list moves its cursor only while it has the focus.
void give_focus(GtkWidget* dialog) {
    // An unrealized dialog has no GdkWindow to send the event to, so nothing happens.
    GdkWindow* window = gtk_widget_get_window(dialog);
    if (!window) return;
    // A synthetic focus-in event, marked as sent, fed straight into GTK's event dispatch rather
    // than through the window system.
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    // The event takes its own reference on the window because freeing the event releases it.
    event->focus_change.window = GDK_WINDOW(g_object_ref(window));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = TRUE;
    // The keyboard of the default seat is set as the event's device, as it would be for a real
    // focus change.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Sends a press followed by a release of `keyval` to the dialog's window, so handlers that act on
// either one see a whole keystroke.
void press_key(GtkWidget* dialog, guint keyval) {
    GdkWindow* window = gtk_widget_get_window(dialog);
    if (!window) return;
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Looks up a hardware keycode for the keyval in the display's keymap; when it has none,
    // `count` stays 0 and the events go out with keycode 0.
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // Each of the two events holds its own reference on the window, released when that event
        // is freed.
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        // Only the first keymap entry is used; the keyval itself is what the widgets match on.
        if (count > 0) event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    // The keymap entries are freed once, after both events; freeing a null list does nothing.
    g_free(keys);
}

void press_return(GtkWidget* dialog) { press_key(dialog, GDK_KEY_Return); }

// The last entry found in the walk; the prompt has a single password entry, and a notice has none,
// so null tells a caller there is nothing to type into.
GtkEntry* password_field(GtkWidget* dialog) {
    GtkEntry* field = nullptr;
    collect(dialog, [&](GtkWidget* w) {
        if (GTK_IS_ENTRY(w)) field = GTK_ENTRY(w);
    });
    return field;
}

// Types the password into the prompt's field; with `by_return`, Return then answers.
bool allow(GtkWidget* prompt, const std::string& password = PamConfig::kPassword, bool by_return = false) {
    // Without a field there is nothing to allow with, and the caller gets false.
    GtkEntry* field = password_field(prompt);
    if (!field) return false;
    gtk_entry_set_text(field, password.c_str());
    // False also when the dialog has no "Allow" button.
    if (!by_return) return click(prompt, "Allow");
    // True here only means Return was sent; whether it answered the prompt shows later in the
    // outcome.
    press_return(prompt);
    return true;
}

// Null when the dialog has no tree view, which is how the tests tell a plain prompt or notice from
// the account picker.
GtkTreeView* choice_list(GtkWidget* dialog) {
    GtkTreeView* list = nullptr;
    collect(dialog, [&](GtkWidget* w) {
        if (GTK_IS_TREE_VIEW(w)) list = GTK_TREE_VIEW(w);
    });
    return list;
}

// Reads column 0 of each top-level row as text, in model order, which is the order the picker
// shows; a missing text becomes "".
std::vector<std::string> choice_rows(GtkTreeView* list) {
    std::vector<std::string> rows;
    GtkTreeModel* model = gtk_tree_view_get_model(list);
    GtkTreeIter iter;
    // The iterator is reused: gtk_tree_model_iter_next advances it in place and returns false
    // after the last row.
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
        char* text = nullptr;
        // Each text is returned as a copy, freed after it is stored.
        gtk_tree_model_get(model, &iter, 0, &text, -1);
        rows.emplace_back(text ? text : "");
        g_free(text);
    }
    return rows;
}

// The selected row's number; -1 when none is.
int selected_row(GtkTreeView* list) {
    // The selection is read from the view's selection object; with nothing selected the function
    // stops before touching `row`.
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(list), &model, &row)) return -1;
    GtkTreePath* path = gtk_tree_model_get_path(model, &row);
    // Only the first index is read, the row's place among top-level rows, which is all a flat list
    // has.
    int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return index;
}

void select_row(GtkTreeView* list, int index) {
    // Builds the path for one top-level row; the -1 ends the index list.
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    // Moving the cursor to the row is what the picker test relies on to make it the chosen one
    // before "Continue" is clicked.
    gtk_tree_view_set_cursor(list, path, nullptr, FALSE);
    gtk_tree_path_free(path);
}

// The prompt's line under the password field ("" while hidden), and whether its spinner turns.
std::string status_line(GtkWidget* dialog) {
    // Finds the spinner, then looks at the visible labels among its parent's descendants; the last
    // visible one wins, and "" is returned when the line is hidden or there is no spinner.
    std::string text;
    collect(dialog, [&](GtkWidget* w) {
        if (!GTK_IS_SPINNER(w)) return;
        collect(gtk_widget_get_parent(w), [&](GtkWidget* sibling) {
            if (GTK_IS_LABEL(sibling) && gtk_widget_get_visible(sibling)) text = gtk_label_get_text(GTK_LABEL(sibling));
        });
    });
    return text;
}

// Reports whether the spinner widget is shown, not whether it animates; with several spinners the
// last one in the walk decides.
bool spinning(GtkWidget* dialog) {
    bool busy = false;
    collect(dialog, [&](GtkWidget* w) {
        if (GTK_IS_SPINNER(w)) busy = gtk_widget_get_visible(w);
    });
    return busy;
}

// Whether the dialog's focus is on the choice list (its button inside).
bool focus_on_list(GtkWidget* dialog, GtkTreeView* list) {
    // True when the focus widget is the list itself or any widget inside it; false when the dialog
    // has no focus widget at all.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    return focus && (focus == GTK_WIDGET(list) || gtk_widget_is_ancestor(focus, GTK_WIDGET(list)));
}

std::string focused_button(GtkWidget* dialog) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (!focus) return "<none>";
    return GTK_IS_BUTTON(focus) && gtk_button_get_label(GTK_BUTTON(focus)) ? gtk_button_get_label(GTK_BUTTON(focus))
                                                                           : G_OBJECT_TYPE_NAME(focus);
}

// True only while the object still exists and is shown, so a prompt that was hidden but not yet
// destroyed already reads as gone.
bool alive(GWeakRef& ref) {
    // g_weak_ref_get returns a new strong reference or null; adopting it releases that reference
    // when `object` goes out of scope.
    GObjectPtr<GObject> object = adopt_gobject(static_cast<GObject*>(g_weak_ref_get(&ref)));
    return object && gtk_widget_get_visible(GTK_WIDGET(object.get()));
}

// ---- The application under test ----

struct Page {
    // The application window that holds the page's web view.
    kiln::Window window;
    WebKitWebView* view() const { return window.webview(); }
};

// The page-side bridge script shipped with the application, injected into each test page.
std::string bridge() { return std::string(assets::text("scripts/passkeys.js")); }

// Opens `url` in a new window with the test helpers and the bridge injected; with a null `store`
// the channel's handler is not installed on the view, which is how a view without passkeys is
// made.
Page open_page(kiln::App app, const std::string& label, const std::string& url, const fs::path* store) {
    auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external(url))
                      .initialization_script(kPageHelpers, false)
                      .initialization_script(bridge(), false)
                      .inner_size(640, 480)
                      .build();
    EXPECT_TRUE(window.ok()) << (window.ok() ? "" : window.error());
    // The handler keeps its passkeys in the file named by `store`, so two pages given the same
    // path share one store.
    if (store) passkey::install_passkey_handler(*window, store->string());
    // Waits for the page to finish loading, so the helpers and the bridge exist before a test uses
    // them.
    EXPECT_TRUE(wait_loaded(window->webview()));
    return Page{*window};
}

bool make_active(const Page& page) {
    // Asks the window manager to bring the window to the front, then waits for it to report the
    // window active, since the channel refuses pages whose window is not.
    gtk_window_present(page.window.gtk_window());
    return run_until([&] { return gtk_window_is_active(page.window.gtk_window()); }, kWindowManagerWait);
}

// Starts `promise` (a JS expression) in the page, tracked under `name`.
void start(const Page& page, const std::string& name, const std::string& promise) {
    // `name` and `promise` are pasted into the script as they are, so a name must not contain a
    // quote; the trailing 0 gives the script a plain value to return.
    auto started = eval_in(page.view(), "t.track('" + name + "', " + promise + "); 0");
    ASSERT_TRUE(started.ok()) << started.error();
}

// The settled outcome: {"state": "fulfilled", "value": ...} or {"state": "rejected", "error": name}.
Json outcome(const Page& page, const std::string& name, Millis timeout = 15s) {
    // The tracked box is read as JSON text from the page.
    std::string expression = "JSON.stringify(t.tracked['" + name + "'])";
    Json box;
    run_until(
        [&] {
            auto text = eval_in(page.view(), expression);
            if (!text.ok()) return false;
            // The evaluation result is itself JSON-encoded text, hence the double parse; the inner
            // parse does not throw, so anything that is not an object just means the box is not
            // there yet.
            box = Json::parse(Json::parse(*text).get<std::string>(), nullptr, false);
            // Polling ends once the box exists and has settled.
            return box.is_object() && box.value("state", "") != "pending";
        },
        timeout);
    // On timeout the last box read is returned, which lets a short timeout check that an outcome
    // is still pending.
    return box;
}

// Counts the times the window stops being the active one while it lives.
class FocusWatch {
public:
    // The signal handler is handed a pointer to `lost_`, so the watch must stay where it was
    // built; that is why copying is deleted.
    explicit FocusWatch(GtkWindow* window) : window_(window) {
        handler_ = g_signal_connect(window, "notify::is-active", G_CALLBACK(on_change), &lost_);
    }
    // Disconnected when the watch goes, so the handler never writes into a destroyed watch.
    ~FocusWatch() { g_signal_handler_disconnect(window_, handler_); }
    FocusWatch(const FocusWatch&) = delete;
    FocusWatch& operator=(const FocusWatch&) = delete;
    // True after any loss of the active state, or when the window is not active right now even if
    // no change has been signalled yet.
    bool lost() const { return lost_ > 0 || !gtk_window_is_active(window_); }

private:
    // Counts only changes to inactive; regaining the focus does not undo a count.
    static void on_change(GObject* window, GParamSpec*, gpointer count) {
        if (!gtk_window_is_active(GTK_WINDOW(window))) ++*static_cast<int*>(count);
    }
    GtkWindow* window_;
    gulong handler_ = 0;
    int lost_ = 0;
};

// The exact reply text the channel gives for an error, with an empty message; the tests compare
// whole replies against it.
std::string error_text(const std::string& name) { return R"({"error":")" + name + R"(","message":""})"; }

// Other programs on the display may take the focus at any moment, and a page whose window is not
// the active one is refused. The helpers below ask with the window active, and ask again when a
// refusal came while the focus was away.
constexpr int kAttempts = 8;

// Posts `text` on the channel from the page's main frame (or the given frame); the reply.
std::string post_once(const Page& page, const std::string& text, const std::string& frame = "window") {
    // Runs in the frame named by `frame`, so "frames[0]" posts from the page's iframe instead of
    // its main frame.
    auto reply = call_async_in(page.view(), "return await " + frame + ".__KILN_CHANNELS__.vornPasskey.postMessage(" +
                                                js_quote(text) + ");");
    // The reply comes back JSON-encoded and is decoded to the channel's own text; a failed call
    // becomes its error in angle brackets so that a comparison fails with something readable.
    return reply.ok() ? Json::parse(*reply).get<std::string>() : "<" + reply.error() + ">";
}

// Asks again only when the reply is exactly the NotAllowedError refusal and the window lost the
// active state while it was asked; any other reply, or a refusal while the focus was held, is
// returned as it is.
std::string post(const Page& page, const std::string& text, const std::string& frame = "window") {
    std::string reply;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // An attempt whose window could not be made active is used up without posting; if all of
        // them fail, the reply stays "".
        if (!make_active(page)) continue;
        FocusWatch watch(page.window.gtk_window());
        reply = post_once(page, text, frame);
        if (reply != error_text("NotAllowedError") || !watch.lost()) break;
    }
    return reply;
}

// A request expected to be answered without any dialog: its settled outcome.
Json ask(const Page& page, const std::string& name, const std::string& promise) {
    Json box;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!make_active(page)) continue;
        FocusWatch watch(page.window.gtk_window());
        std::string tracked = name + "#" + std::to_string(attempt);
        start(page, tracked, promise);
        box = outcome(page, tracked);
        // A missing "error" reads as "", so a fulfilled box ends the loop at once.
        if (box.value("error", "") != "NotAllowedError" || !watch.lost()) break;
    }
    return box;
}

// The first open dialog that belongs to this page's window, so dialogs for other pages are
// ignored.
GtkWidget* dialog_of(const Page& page) {
    for (GtkWidget* dialog : open_dialogs())
        if (gtk_window_get_transient_for(GTK_WINDOW(dialog)) == page.window.gtk_window()) return dialog;
    return nullptr;
}

// A request expected to bring up a dialog on the page's window.
struct Asked {
    // Includes the "#attempt" suffix, so this and not the name given to ask_dialog is what outcome
    // must be asked for.
    std::string name;  // what its outcome is tracked under
    // Null when no dialog came up; the tests assert on it before using it.
    GtkWidget* dialog = nullptr;
};

// Starts the request and waits up to 10 s for either a dialog on the page's window or the promise
// settling without one; a refusal while the focus was away is tried again.
Asked ask_dialog(const Page& page, const std::string& name, const std::string& promise) {
    Asked asked;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!make_active(page)) continue;
        FocusWatch watch(page.window.gtk_window());
        asked.name = name + "#" + std::to_string(attempt);
        start(page, asked.name, promise);
        Json box;
        run_until(
            [&] {
                asked.dialog = dialog_of(page);
                if (asked.dialog) return true;
                // The same double-encoded box reading as in `outcome`, repeated here so that one
                // poll can watch for both the dialog and the settlement.
                auto text = eval_in(page.view(), "JSON.stringify(t.tracked['" + asked.name + "'])");
                box = text.ok() ? Json::parse(Json::parse(*text).get<std::string>(), nullptr, false) : Json();
                return box.is_object() && box.value("state", "") != "pending";
            },
            10s);
        // A dialog ends the wait even if the promise settles at the same time.
        if (asked.dialog) return asked;
        if (box.value("error", "") == "NotAllowedError" && watch.lost()) continue;
        // Any other settlement without a dialog, or a timeout, is recorded as a failure, and the
        // returned dialog is null.
        ADD_FAILURE() << "no dialog came up for " << name << ": " << box.dump();
        break;
    }
    // Reached also when the window could never be made active; the dialog is then null with no
    // failure recorded here.
    return asked;
}

// A promise expression that posts raw JSON on the channel past the bridge's own checks; it settles
// with the channel's reply text.
std::string post_promise(const std::string& text) {
    return "__KILN_CHANNELS__.vornPasskey.postMessage(" + js_quote(text) + ")";
}

// The settled value, or the whole box in angle brackets when there is none, so that a mismatch
// prints what did happen.
std::string reply_of(const Json& box) { return box.value("value", "<" + box.dump() + ">"); }

class PasskeyChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // GTK must be up before any window is built.
        ASSERT_TRUE(ensure_gtk());
        // The shared Secret Service is started on first use; a test cannot go on without it.
        ASSERT_TRUE(secrets().ok());
        // The main page holds one iframe, so a test can post from a frame that is not the main
        // one.
        server_.serve("/", "<!doctype html><title>passkeys</title><iframe src='/frame'></iframe>");
        server_.serve("/frame", "<!doctype html><p>frame</p>");
    }

    // The page's address; `origin` is the same host and port without the path, as the verifier
    // expects it.
    std::string page_url() const { return "http://localhost:" + std::to_string(server_.port()) + "/"; }
    std::string origin() const { return "http://localhost:" + std::to_string(server_.port()); }

    // Runs `scenario` in an application whose channel prompts with the real dialog, the password
    // checked by `pam` (none: the test's own "vorn-test-password" service).
    void run(const std::function<void(kiln::App)>& scenario, std::optional<platform::pam::PamService> pam = {}) {
        // Each call builds a fresh application, so no ceremony state carries over between tests.
        kiln::Builder builder;
        // The channel prompts with the real dialog and checks passwords with `pam`, or with the
        // fixture's own PAM service when none is given.
        passkey::register_passkey_channel(builder, {passkey::dialog_presence(), pam.value_or(pam_.service())});
        run_app(builder, [&](kiln::App app) {
            scenario(app);
            // Every ceremony a test starts is answered before it ends.
            for (GtkWidget* left : open_dialogs()) {
                ADD_FAILURE() << "a dialog is still open: " << dialog_title(left);
                press_escape(left);
            }
        });
    }

    // The raw file text, compared byte for byte to show that a refusal wrote nothing.
    std::string store_text() const { return read_file(store_.string()); }
    std::vector<passkey::Passkey> stored() const {
        // A store that cannot be loaded, a missing file among them, gives an empty list.
        auto store = passkey::load_store(store_);
        return store ? store->passkeys : std::vector<passkey::Passkey>{};
    }

    // A create ceremony answered with the password at the prompt; the credential JSON.
    Json create_allowed(const Page& page, const std::string& name, const std::string& user) {
        // The prompt is answered by clicking "Allow" with the test password.
        Asked prompt = ask_dialog(page, name, "t.create(" + user + ")");
        // Without a dialog ask_dialog has already recorded the failure; the caller gets a null
        // credential.
        if (!prompt.dialog) return {};
        EXPECT_TRUE(allow(prompt.dialog));
        Json result = outcome(page, prompt.name);
        EXPECT_EQ(result["state"], "fulfilled") << result.dump();
        // Null when the ceremony was refused, after the failure is recorded.
        return result["value"];
    }

    // Accounts "ann" and "bob" on the page's site, ann stored as the newer one, so she is the
    // picker's first row; the store as saved.
    void store_ann_and_bob(const Page& page, passkey::Store& saved) {
        // The two creates are stored in this order, which the index writes below rely on.
        create_allowed(page, "ann", "{id: [1], name: 'ann'}");
        create_allowed(page, "bob", "{id: [2], name: 'bob'}");
        auto store = passkey::load_store(store_);
        ASSERT_TRUE(store.ok());
        ASSERT_EQ(store->passkeys.size(), 2u);
        // Fixed creation times make the picker order certain: ann (2000) comes before bob (1000),
        // whatever the clock gave them.
        store->passkeys[0].created = 2000;
        store->passkeys[1].created = 1000;
        // Uses ASSERT in a void helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop when
        // it fails.
        ASSERT_TRUE(passkey::save_store(store_, *store).ok());
        saved = *store;
    }

    // Serves the test page and its frame on a loopback port.
    LoopbackServer server_;
    // A temporary folder of the test's own; the verifier also runs in it.
    TempFolder dir_;
    // Declared after `dir_`, so `dir_` is built first and its path is ready for this initializer;
    // the store's parent folder is the data folder its device key belongs to.
    fs::path store_ = fs::path(dir_.path()) / "data" / "passkeys.json";
    // The test's own PAM configuration, with the password kPassword.
    PamConfig pam_;

    // One for the program, as a session has one; each test keeps passkeys in a folder of its own.
    static TestSecretService& secrets() {
        // A function-local static: built on first use, then shared by every test for the rest of
        // the program.
        static TestSecretService service;
        return service;
    }
};

TEST_F(PasskeyChannel, CreateThenGetVerifyWithAnIndependentVerifier) {
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        EXPECT_EQ(*eval_in(page.view(), "window.isSecureContext"), "true");

        Asked create = ask_dialog(page, "create", "t.create({id: [1, 2, 3], name: 'ann', displayName: 'Ann'})");
        ASSERT_TRUE(create.dialog);
        EXPECT_EQ(dialog_title(create.dialog), "Save a passkey for localhost");
        EXPECT_EQ(dialog_informative(create.dialog), "Enter your login password to allow this.");
        EXPECT_EQ(button_labels(create.dialog), (std::vector<std::string>{"Cancel", "Allow"}));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(create.dialog)));
        ASSERT_TRUE(password_field(create.dialog));
        // The password is masked as it is typed.
        EXPECT_FALSE(gtk_entry_get_visibility(password_field(create.dialog)));
        // Return with an empty field allows nothing.
        // The same dialog then allows with the password: the empty Return had settled nothing.
        press_return(create.dialog);
        // The empty Return left the one prompt up; neither a settlement nor a second dialog
        // followed.
        EXPECT_EQ(open_dialogs().size(), 1u);
        ASSERT_TRUE(allow(create.dialog, PamConfig::kPassword, /*by_return=*/true));
        Json created = outcome(page, create.name);
        ASSERT_EQ(created["state"], "fulfilled") << created.dump();
        Json credential = created["value"];
        // rk true: the credential is stored as a discoverable one, so a get without an allow list
        // can find it.
        EXPECT_EQ(credential["clientExtensionResults"], Json::parse(R"({"credProps":{"rk":true}})"));
        // 22 characters is the unpadded Base64url length of a 16-byte credential id: 16 bytes are
        // 128 bits, and 128 / 6 rounds up to 22.
        EXPECT_EQ(credential["id"].get<std::string>().size(), 22u);

        // The registration is checked against the same challenge, origin and relying party id the
        // page used.
        Json registration = run_verifier(dir_, {{"kind", "registration"},
                                                {"response", credential},
                                                {"expectedChallenge", kCreateChallenge},
                                                {"expectedOrigin", origin()},
                                                {"expectedRPID", "localhost"}});
        // Its output also carries the credential's public key, used below to check the assertion.
        ASSERT_EQ(registration.value("verified", false), true) << registration.dump();

        // Stored before the page saw it, privately.
        auto passkeys = stored();
        ASSERT_EQ(passkeys.size(), 1u);
        EXPECT_EQ(passkeys[0].id, credential["id"]);
        EXPECT_EQ(passkeys[0].rp_id, "localhost");
        // "AQID" is the Base64url form of the user id bytes 1, 2, 3 the page passed.
        EXPECT_EQ(passkeys[0].user_handle, "AQID");
        EXPECT_EQ(passkeys[0].user_name, "ann");
        EXPECT_EQ(passkeys[0].display_name, "Ann");
        struct stat info {};
        ::stat(store_.c_str(), &info);
        // Only the owner may read or write the store: mode 0600 with no group or other bits.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The device key is in the Secret Service, not beside the store.
        EXPECT_FALSE(fs::exists(store_.parent_path() / "keys"));
        // The device key is loaded the way the application looks for it, by the store's data
        // folder.
        auto device_key = platform::secret::secret_key_store(store_.parent_path())->load();
        ASSERT_TRUE(device_key.ok()) << device_key.error().detail;
        EXPECT_TRUE(*device_key);

        // One candidate: no picker, the prompt at once.
        Asked get = ask_dialog(page, "get", "t.get()");
        ASSERT_TRUE(get.dialog);
        EXPECT_EQ(dialog_title(get.dialog), "Sign in to localhost");
        EXPECT_EQ(choice_list(get.dialog), nullptr);
        ASSERT_TRUE(allow(get.dialog));
        Json got = outcome(page, get.name);
        ASSERT_EQ(got["state"], "fulfilled") << got.dump();
        Json assertion = got["value"];
        EXPECT_EQ(assertion["id"], credential["id"]);
        EXPECT_EQ(assertion["response"]["userHandle"], "AQID");

        // The counter of 0 is what the verifier compares the assertion's signature counter
        // against.
        Json check = {{"kind", "authentication"},
                      {"response", assertion},
                      {"expectedChallenge", kGetChallenge},
                      {"expectedOrigin", origin()},
                      {"expectedRPID", "localhost"},
                      {"credential",
                       {{"id", credential["id"]}, {"publicKey", registration["credentialPublicKey"]}, {"counter", 0}}}};
        Json verified = run_verifier(dir_, check);
        EXPECT_EQ(verified.value("verified", false), true) << verified.dump();
    });
}

TEST_F(PasskeyChannel, RequestsThatFailTheirChecksAreAnsweredAtOnce) {
    struct Case {
        const char* name;
        std::string text;
        std::string reply;
    };
    // 86 Base64url characters carry exactly 64 bytes, the largest user id allowed; the 87 below
    // carry 65, one byte too many.
    const std::string user64 = std::string(85, 'A') + "Q";  // 64 bytes
    const std::string user65 = std::string(86, 'A') + "Q";  // 65 bytes
    // Each case is posted on its own; every reply comes back at once, with no dialog, and the
    // store file is never created.
    const Case cases[] = {
        {"not JSON", "hello", error_text("TypeError")},
        {"a number", "5", error_text("TypeError")},
        {"unknown kind", R"({"kind":"Create","publicKey":{}})", error_text("TypeError")},
        {"available", R"({"kind":"available"})", R"({"available":true})"},
        {"cancel of nothing", R"({"kind":"cancel","id":7})", "{}"},
        {"foreign relying party",
         R"({"kind":"create","id":1,"publicKey":{"challenge":"AQID","rp":{"id":"example.com"},"user":{"id":""}}})",
         error_text("SecurityError")},
        {"empty user id", R"({"kind":"create","id":1,"publicKey":{"challenge":"AQID","user":{"id":""}}})",
         error_text("TypeError")},
        {"65-byte user id",
         R"({"kind":"create","id":1,"publicKey":{"challenge":"AQID","user":{"id":")" + user65 + R"("}}})",
         error_text("TypeError")},
        {"64-byte user id, RS256 only",
         R"({"kind":"create","id":1,"publicKey":{"challenge":"AQID","user":{"id":")" + user64 +
             R"("},"pubKeyCredParams":[{"type":"public-key","alg":-257}]}})",
         error_text("NotSupportedError")},
        {"cross-platform",
         R"({"kind":"create","id":1,"publicKey":{"challenge":"AQID","user":{"id":"AQID"},"authenticatorSelection":{"authenticatorAttachment":"cross-platform"}}})",
         error_text("NotAllowedError")},
        {"challenge with +", R"({"kind":"create","id":1,"publicKey":{"challenge":"a+b","user":{"id":"AQID"}}})",
         error_text("TypeError")},
        {"empty challenge", R"({"kind":"create","id":1,"publicKey":{"challenge":"","user":{"id":"AQID"}}})",
         error_text("TypeError")},
        {"get, foreign relying party", R"({"kind":"get","id":2,"publicKey":{"challenge":"AQID","rpId":"example.com"}})",
         error_text("SecurityError")},
        {"get, no passkey and a bad challenge", R"({"kind":"get","id":2,"publicKey":{"challenge":"a/b"}})",
         error_text("TypeError")},
    };
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // `post` retries a refusal that came while the focus was away, so the NotAllowedError
            // case is still checked for what the channel itself answers.
            EXPECT_EQ(post(page, c.text), c.reply);
            EXPECT_TRUE(open_dialogs().empty());
        }
        // No case wrote a store file.
        EXPECT_FALSE(fs::exists(store_));
        // Nor did the availability check or any refusal make a device key.
        EXPECT_FALSE(fs::exists(store_.parent_path() / "keys"));
        auto device_key = platform::secret::secret_key_store(store_.parent_path())->load();
        ASSERT_TRUE(device_key.ok()) << device_key.error().detail;
        // The load succeeds but finds no key.
        EXPECT_FALSE(*device_key);
    });
}

TEST_F(PasskeyChannel, NoticesAnswerOnceDismissed) {
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        // Gives the store a passkey whose id the exclusion list below can name.
        Json credential = create_allowed(page, "first", "{id: [1, 2, 3], name: 'ann'}");
        std::string id = credential.value("id", "");
        // 22 characters, the length of a 16-byte id as in the first test.
        ASSERT_EQ(id.size(), 22u);

        // The exclusion is checked before the challenge: the notice, then InvalidStateError.
        Asked excluded = ask_dialog(
            page, "excluded",
            post_promise(
                R"({"kind":"create","id":5,"publicKey":{"challenge":"","user":{"id":"BA"},"excludeCredentials":[{"type":"public-key","id":")" +
                id + R"("}]}})"));
        ASSERT_TRUE(excluded.dialog);
        EXPECT_EQ(dialog_title(excluded.dialog), "This App Already Has a Passkey for localhost");
        EXPECT_EQ(dialog_informative(excluded.dialog), "");
        EXPECT_EQ(button_labels(excluded.dialog), std::vector<std::string>{"OK"});
        // The reply waits for the notice: 300 ms on, the request is still pending.
        EXPECT_EQ(outcome(page, excluded.name, 300ms)["state"], "pending");
        ASSERT_TRUE(click(excluded.dialog, "OK"));
        EXPECT_EQ(reply_of(outcome(page, excluded.name)), error_text("InvalidStateError"));

        // An allow list naming no stored passkey: the no-passkey notice, then NotAllowedError.
        Asked unknown = ask_dialog(page, "unknown",
                                   "t.get({allowCredentials: [{type: 'public-key', id: t.bytes([7, 7])}]})");
        ASSERT_TRUE(unknown.dialog);
        EXPECT_EQ(dialog_title(unknown.dialog), "No Passkey for localhost");
        EXPECT_EQ(dialog_informative(unknown.dialog),
                  "Passkeys kept by other programs or devices can't be used in this app. Sign in another way, then "
                  "add a passkey in the site's settings.");
        // Escape settles a notice the way its button does.
        press_escape(unknown.dialog);
        EXPECT_EQ(outcome(page, unknown.name)["error"], "NotAllowedError");

        // The texts follow the user-interface language.
        g_setenv("LANGUAGE", "zh_TW", TRUE);
        Asked chinese = ask_dialog(page, "chinese",
                                   "t.get({allowCredentials: [{type: 'public-key', id: t.bytes([7, 7])}]})");
        ASSERT_TRUE(chinese.dialog);
        EXPECT_EQ(dialog_title(chinese.dialog), "這個應用程式裡沒有 localhost 的通行密鑰");
        EXPECT_EQ(button_labels(chinese.dialog), std::vector<std::string>{"好"});
        click(chinese.dialog, "好");
        EXPECT_EQ(outcome(page, chinese.name)["error"], "NotAllowedError");
        // With the one passkey stored, this get goes straight to the prompt, whose buttons are
        // translated too.
        Asked prompt = ask_dialog(page, "chinese-get", "t.get()");
        ASSERT_TRUE(prompt.dialog);
        EXPECT_EQ(dialog_title(prompt.dialog), "登入 localhost");
        EXPECT_EQ(button_labels(prompt.dialog), (std::vector<std::string>{"取消", "允許"}));
        click(prompt.dialog, "取消");
        EXPECT_EQ(outcome(page, prompt.name)["error"], "NotAllowedError");
        g_unsetenv("LANGUAGE");

        // A stored key that is not canonical Base64 is refused before any prompt.
        auto store = passkey::load_store(store_);
        ASSERT_TRUE(store.ok());
        // A stored key ending in a "=" pad; dropping it leaves text that is no longer in canonical
        // Base64 form.
        ASSERT_EQ(store->passkeys.at(0).key.back(), '=');
        store->passkeys[0].key.pop_back();
        ASSERT_TRUE(passkey::save_store(store_, *store).ok());
        // Refused without a dialog, so `ask` is used, not ask_dialog.
        EXPECT_EQ(ask(page, "bad-key", "t.get()")["error"], "NotAllowedError");
        EXPECT_TRUE(open_dialogs().empty());

        // A damaged store fails every ceremony and is left as it is.
        write_file(store_.string(), "");
        for (const char* request : {"t.get()", "t.create({id: [9], name: 'x'})"}) {
            SCOPED_TRACE(request);
            EXPECT_EQ(ask(page, "damaged", request)["error"], "NotAllowedError");
            EXPECT_TRUE(open_dialogs().empty());
            // Neither ceremony rewrote the file, which stays empty.
            EXPECT_EQ(store_text(), "");
        }
    });
}

TEST_F(PasskeyChannel, OneCeremonyAtATimeAndRefusalsLeaveTheStoreAlone) {
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        create_allowed(page, "first", "{id: [1], name: 'ann'}");
        // The store after one passkey; every refusal below must leave it byte for byte as it is.
        const std::string before = store_text();
        ASSERT_FALSE(before.empty());

        // Two requests in one go: the second is refused at once, the first goes on.
        Asked waiting = ask_dialog(
            page, "waiting",
            "(window.w = t.create({id: [2], name: 'bob'}), t.track('second', " +
                post_promise(R"({"kind":"create","id":99,"publicKey":{"challenge":"AQID","user":{"id":"AQID"}}})") +
                "), w)");
        ASSERT_TRUE(waiting.dialog);
        // The second request is refused while the first is still waiting at its prompt.
        EXPECT_EQ(reply_of(outcome(page, "second")), error_text("NotAllowedError"));
        EXPECT_EQ(open_dialogs().size(), 1u);
        // Still pending after 200 ms: the refusal of the second did not end the first.
        EXPECT_EQ(outcome(page, waiting.name, 200ms)["state"], "pending");
        // The user refuses.
        ASSERT_TRUE(click(waiting.dialog, "Cancel"));
        EXPECT_EQ(outcome(page, waiting.name)["error"], "NotAllowedError");
        EXPECT_EQ(store_text(), before);

        // The page gives up while the prompt is up: the prompt goes away, nothing is stored, and
        // the next request is not refused as busy.
        Asked aborted = ask_dialog(
            page, "aborted", "(window.ac = new AbortController(), t.create({id: [3], name: 'cy', signal: ac.signal}))");
        ASSERT_TRUE(aborted.dialog);
        ASSERT_TRUE(eval_in(page.view(), "ac.abort(); 0").ok());
        // Aborting from the page settles the ceremony with AbortError and takes the prompt down.
        EXPECT_EQ(outcome(page, aborted.name)["error"], "AbortError");
        EXPECT_TRUE(wait_no_dialog());
        EXPECT_EQ(store_text(), before);

        // The next request gets a prompt, so the aborted ceremony no longer counts as busy.
        Asked escaped = ask_dialog(page, "escaped", "t.create({id: [4], name: 'di'})");
        ASSERT_TRUE(escaped.dialog);
        press_escape(escaped.dialog);
        EXPECT_EQ(outcome(page, escaped.name)["error"], "NotAllowedError");
        EXPECT_EQ(store_text(), before);

        // Creating again for the same user replaces the passkey with a new one, at the end.
        std::string old_id = stored().at(0).id;
        create_allowed(page, "other", "{id: [5], name: 'eve'}");
        // User id [1] again, under a new name.
        Json replaced = create_allowed(page, "again", "{id: [1], name: 'ann2'}");
        auto passkeys = stored();
        // Two entries, not three: the new passkey for user id [1] replaced ann's and went after
        // eve's.
        ASSERT_EQ(passkeys.size(), 2u);
        EXPECT_EQ(passkeys[0].user_name, "eve");
        EXPECT_EQ(passkeys[1].user_name, "ann2");
        EXPECT_EQ(passkeys[1].id, replaced["id"]);
        EXPECT_NE(passkeys[1].id, old_id);
    });
}

TEST_F(PasskeyChannel, PickerOffersEveryCandidateNewestFirst) {
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        passkey::Store saved;
        ASSERT_NO_FATAL_FAILURE(store_ann_and_bob(page, saved));
        // bob is the second entry, with creation time 1000, so the picker shows him second.
        std::string bob_id = saved.passkeys[1].id;

        Asked pick = ask_dialog(page, "pick", "t.get()");
        ASSERT_TRUE(pick.dialog);
        // The picker's title ("Sign In") differs from the prompt's ("Sign in") only in case.
        EXPECT_EQ(dialog_title(pick.dialog), "Sign In to localhost");
        EXPECT_EQ(button_labels(pick.dialog), (std::vector<std::string>{"Continue", "Cancel"}));
        GtkTreeView* rows = choice_list(pick.dialog);
        ASSERT_TRUE(rows);
        EXPECT_EQ(choice_rows(rows), (std::vector<std::string>{"ann", "bob"}));
        // The first row, the newest account, is selected when the picker opens.
        EXPECT_EQ(selected_row(rows), 0);
        select_row(rows, 1);
        ASSERT_TRUE(click(pick.dialog, "Continue"));
        // The picker closes and the prompt for the chosen account takes its place.
        GtkWidget* prompt = wait_dialog_titled("Sign in to localhost");
        ASSERT_TRUE(prompt);
        EXPECT_EQ(open_dialogs().size(), 1u);
        allow(prompt);
        Json got = outcome(page, pick.name);
        ASSERT_EQ(got["state"], "fulfilled") << got.dump();
        EXPECT_EQ(got["value"]["id"], bob_id);
        // "Ag" is the Base64url form of bob's one-byte user id 2.
        EXPECT_EQ(got["value"]["response"]["userHandle"], "Ag");

        // Escape is the cancel button.
        Asked escape = ask_dialog(page, "escape", "t.get()");
        ASSERT_TRUE(escape.dialog && choice_list(escape.dialog));
        press_escape(escape.dialog);
        EXPECT_EQ(outcome(page, escape.name)["error"], "NotAllowedError");

        // Leaving the picker from the page ends it; the next request starts.
        Asked aborted = ask_dialog(page, "abort", "(window.ac = new AbortController(), t.get({}, ac.signal))");
        ASSERT_TRUE(aborted.dialog);
        ASSERT_TRUE(eval_in(page.view(), "ac.abort(); 0").ok());
        EXPECT_EQ(outcome(page, aborted.name)["error"], "AbortError");
        EXPECT_TRUE(wait_no_dialog());
        // A picker comes up again, so the abort left no ceremony open.
        Asked after = ask_dialog(page, "after", "t.get()");
        ASSERT_TRUE(after.dialog);
        click(after.dialog, "Cancel");
        EXPECT_EQ(outcome(page, after.name)["error"], "NotAllowedError");
    });
}

TEST_F(PasskeyChannel, OnlyTheActiveMainFrameOfAnInstalledViewMayAsk) {
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        // The main frame of a view with the handler installed, while its window is active, is
        // answered.
        EXPECT_EQ(post(page, R"({"kind":"available"})"), R"({"available":true})");
        // The same request from the iframe is refused, even for an availability check.
        EXPECT_EQ(post(page, R"({"kind":"available"})", "frames[0]"), error_text("NotAllowedError"));
        EXPECT_EQ(post(page, R"({"kind":"create","id":1,"publicKey":{"challenge":"AQID","user":{"id":"AQID"}}})",
                       "frames[0]"),
                  error_text("NotAllowedError"));

        // A view the channel was not installed on (an incognito window, say) is refused.
        Page bare = open_page(app, "bare", page_url(), nullptr);
        EXPECT_EQ(post(bare, R"({"kind":"available"})"), error_text("NotAllowedError"));
        // The page-level availability check reports no platform authenticator either.
        auto available = call_async_in(
            bare.view(), "return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();");
        EXPECT_EQ(available.ok() ? *available : available.error(), "false");

        // A page whose window is not the active one is refused.
        Page other = open_page(app, "other", page_url(), &store_);
        // `other` takes the focus, so `page` is no longer in the active window.
        ASSERT_TRUE(make_active(other));
        // post_once, not `post`: a retry would make `page` active again.
        EXPECT_EQ(post_once(page, R"({"kind":"create","id":1,"publicKey":{"challenge":"AQID","user":{"id":"AQID"}}})"),
                  error_text("NotAllowedError"));
        EXPECT_TRUE(open_dialogs().empty());

        // A cancel names its ceremony by number and by view: another view's cancel does nothing.
        Asked numbered = ask_dialog(
            page, "numbered",
            post_promise(R"({"kind":"create","id":4,"publicKey":{"challenge":"AQID","user":{"id":"AQID"}}})"));
        ASSERT_TRUE(numbered.dialog);
        // The same number from another view cancels nothing and still gets an empty reply.
        EXPECT_EQ(post_once(other, R"({"kind":"cancel","id":4})"), "{}");
        // A later answer to the page comes after any that cancel would have sent it.
        EXPECT_NE(post_once(page, R"({"kind":"available"})").find("available"), std::string::npos);
        EXPECT_EQ(open_dialogs().size(), 1u);
        // A timeout of 0 ms reads the box once more: still pending.
        EXPECT_EQ(outcome(page, numbered.name, 0ms)["state"], "pending");
        // The cancel from the page that started ceremony 4 ends it.
        EXPECT_EQ(post_once(page, R"({"kind":"cancel","id":4})"), "{}");
        EXPECT_EQ(reply_of(outcome(page, numbered.name)), error_text("NotAllowedError"));
        EXPECT_TRUE(wait_no_dialog());

        // Without a number the request is number 0, and so is the cancel.
        Asked unnumbered = ask_dialog(
            page, "unnumbered",
            post_promise(R"({"kind":"create","publicKey":{"challenge":"AQID","user":{"id":"AQID"}}})"));
        ASSERT_TRUE(unnumbered.dialog);
        // A cancel without a number names ceremony 0, which is the unnumbered request.
        EXPECT_EQ(post_once(page, R"({"kind":"cancel"})"), "{}");
        EXPECT_EQ(reply_of(outcome(page, unnumbered.name)), error_text("NotAllowedError"));
        EXPECT_TRUE(wait_no_dialog());
        // Every create in this test was refused or cancelled, so no store was written.
        EXPECT_FALSE(fs::exists(store_));
    });
}

TEST_F(PasskeyChannel, SheetOfAHiddenWindowIsEndedByTheNextRequest) {
    run([&](kiln::App app) {
        // Both pages share one store, which holds no passkey yet.
        Page first = open_page(app, "first", page_url(), &store_);
        Page second = open_page(app, "second", page_url(), &store_);
        Asked left = ask_dialog(first, "left", "t.get()");
        ASSERT_TRUE(left.dialog);
        // With no passkey stored, the get brings up the no-passkey notice.
        EXPECT_EQ(dialog_title(left.dialog), "No Passkey for localhost");
        // The first window is hidden with its notice still up.
        gtk_widget_hide(GTK_WIDGET(first.window.gtk_window()));

        Asked next = ask_dialog(second, "next", "t.get()");
        // The second page's request ended the first page's notice, which settled as a refusal.
        EXPECT_EQ(outcome(first, left.name)["error"], "NotAllowedError");
        ASSERT_TRUE(next.dialog);
        // Only the second page's notice is open.
        EXPECT_EQ(open_dialogs().size(), 1u);
        click(next.dialog, "OK");
        EXPECT_EQ(outcome(second, next.name)["error"], "NotAllowedError");
    });
}

TEST_F(PasskeyChannel, AWrongPasswordKeepsThePromptForAnotherTry) {
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        // One passkey is stored, so the get below goes straight to the prompt.
        create_allowed(page, "first", "{id: [1], name: 'ann'}");
        const std::string before = store_text();

        // Three wrong passwords: the prompt stays up after the first two with a word, then goes.
        for (const char* request : {"t.create({id: [2], name: 'bob'})", "t.get()"}) {
            SCOPED_TRACE(request);
            Asked asked = ask_dialog(page, "wrong", request);
            ASSERT_TRUE(asked.dialog);
            // A weak reference shows when the prompt is destroyed without keeping it alive.
            GWeakRef prompt;
            g_weak_ref_init(&prompt, asked.dialog);
            EXPECT_EQ(status_line(asked.dialog), "");
            for (int attempt = 1; attempt <= 3; ++attempt) {
                SCOPED_TRACE(attempt);
                ASSERT_TRUE(alive(prompt));
                // Clicks "Allow" with a password the PAM check rejects.
                ASSERT_TRUE(allow(asked.dialog, "not the password"));
                // The check is shown while it runs, and the field takes nothing meanwhile.
                EXPECT_EQ(status_line(asked.dialog), "Checking the password…");
                EXPECT_TRUE(spinning(asked.dialog));
                // The field cannot be edited while the check runs.
                EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(password_field(asked.dialog))));
                // The third rejection ends the ceremony, so there is no next try to wait for.
                if (attempt == 3) break;
                // The first two rejections stop the spinner and leave the prompt up.
                ASSERT_TRUE(run_until([&] { return !spinning(asked.dialog); }, 10s));
                EXPECT_EQ(status_line(asked.dialog), "That password was not accepted. Try again.");
                EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(password_field(asked.dialog))));
                // The field is cleared for the next try.
                EXPECT_STREQ(gtk_entry_get_text(password_field(asked.dialog)), "");
                // After the first and second rejections the page still waits.
                EXPECT_EQ(outcome(page, asked.name, 0ms)["state"], "pending");
            }
            EXPECT_EQ(outcome(page, asked.name)["error"], "NotAllowedError");
            // After the third the prompt is taken down.
            EXPECT_TRUE(run_until([&] { return !alive(prompt); }, 5s));
            g_weak_ref_clear(&prompt);
            // Neither the create nor the get wrote the store.
            EXPECT_EQ(store_text(), before);
        }

        // A wrong password, then the right one in the same prompt.
        Asked retried = ask_dialog(page, "retried", "t.get()");
        ASSERT_TRUE(retried.dialog);
        ASSERT_TRUE(allow(retried.dialog, "not the password"));
        ASSERT_TRUE(run_until(
            [&] { return status_line(retried.dialog) == "That password was not accepted. Try again."; }, 10s));
        // The right password by Return, in the same prompt, fulfils the get.
        ASSERT_TRUE(allow(retried.dialog, PamConfig::kPassword, /*by_return=*/true));
        Json got = outcome(page, retried.name);
        EXPECT_EQ(got["state"], "fulfilled") << got.dump();
        EXPECT_TRUE(wait_no_dialog());
    });
}

TEST_F(PasskeyChannel, AMinimizedWindowMayNotAsk) {
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        GtkWindow* window = page.window.gtk_window();
        // A raw create request, posted once while the window is minimized and once after.
        const std::string request = R"({"kind":"create","id":7,"publicKey":{"challenge":"AQID","user":{"id":"AQID"}}})";
        // The page gives up its prompt and the user minimizes the window at once: the next request
        // finds no window the user works in.
        Asked first = ask_dialog(
            page, "first", "(window.ac = new AbortController(), t.create({id: [1], name: 'ann', signal: ac.signal}))");
        ASSERT_TRUE(first.dialog);
        // Waits until the prompt itself has the focus before aborting, so its window is the active
        // one when it closes.
        ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(first.dialog)); }, kWindowManagerWait));
        ASSERT_TRUE(eval_in(page.view(), "ac.abort(); 0").ok());
        ASSERT_TRUE(wait_no_dialog());
        // Minimized right after the prompt closes.
        gtk_window_iconify(window);
        // Waits until the window reports the iconified state before asking.
        ASSERT_TRUE(run_until(
            [&] {
                GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
                return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
            },
            kWindowManagerWait));
        // post_once, not `post`: a retry would bring the window back to the front first.
        EXPECT_EQ(post_once(page, request), error_text("NotAllowedError"));
        EXPECT_TRUE(open_dialogs().empty());

        // Back in front, it may.
        gtk_window_deiconify(window);
        Asked again = ask_dialog(page, "again", post_promise(request));
        ASSERT_TRUE(again.dialog);
        press_escape(again.dialog);
        EXPECT_EQ(reply_of(outcome(page, again.name)), error_text("NotAllowedError"));
        // Neither create stored anything.
        EXPECT_FALSE(fs::exists(store_));
    });
}

TEST_F(PasskeyChannel, ThePickerHoldsTenThousandAccounts) {
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        passkey::Store saved;
        ASSERT_NO_FATAL_FAILURE(store_ann_and_bob(page, saved));
        // Older accounts under bob's key, so that any of them signs.
        constexpr int kExtra = 9998;
        for (int i = 0; i < kExtra; ++i) {
            // A copy of bob's entry keeps his key, so any of the extras can sign.
            passkey::Passkey extra = saved.passkeys[1];
            std::string number = std::to_string(i);
            Bytes id(16, 'x');
            // A 16-byte id of 'x' bytes with the number written over its tail; for i = 42, 14 'x'
            // bytes then "42", so every id is different.
            std::copy(number.begin(), number.end(), id.end() - static_cast<std::ptrdiff_t>(number.size()));
            extra.id = encode_base64url(id);
            extra.user_handle = encode_base64url(Bytes(number.begin(), number.end()));
            extra.user_name = "user " + number;
            // Older than ann (2000) and bob (1000), so the extras come after them; the last row is
            // expected to be the last extra, so their equal times keep store order.
            extra.created = 500;
            saved.passkeys.push_back(extra);
        }
        ASSERT_TRUE(passkey::save_store(store_, saved).ok());

        Asked pick = ask_dialog(page, "pick", "t.get()");
        ASSERT_TRUE(pick.dialog);
        GtkTreeView* rows = choice_list(pick.dialog);
        ASSERT_TRUE(rows);
        auto labels = choice_rows(rows);
        // Every account has a row.
        ASSERT_EQ(labels.size(), static_cast<std::size_t>(kExtra + 2));
        EXPECT_EQ(labels.front(), "ann");
        EXPECT_EQ(labels.back(), "user " + std::to_string(kExtra - 1));
        // Typing finds the row; Return takes it.
        give_focus(pick.dialog);
        // The target's text is a std::string, so no terminating null is typed; the list's
        // typeahead search moves the cursor to the matching row.
        for (char c : "user " + std::to_string(kExtra - 1)) press_key(pick.dialog, gdk_unicode_to_keyval(c));
        // The last row: kExtra + 1 = 9999, since rows count from 0.
        EXPECT_EQ(selected_row(rows), kExtra + 1);
        press_return(pick.dialog);
        GtkWidget* prompt = wait_dialog_titled("Sign in to localhost");
        ASSERT_TRUE(prompt);
        allow(prompt);
        Json got = outcome(page, pick.name);
        ASSERT_EQ(got["state"], "fulfilled") << got.dump();
        // The last entry saved is the one the typed row names.
        EXPECT_EQ(got["value"]["id"], saved.passkeys.back().id);
    });
}

TEST_F(PasskeyChannel, ThePickerAnswersTheKeyboard) {
    struct Case {
        const char* name;
        // Empty means Return alone, which takes the row selected when the picker opens.
        std::vector<guint> keys;  // pressed before Return
        std::size_t row;          // the account that signs
    };
    const Case cases[] = {
        {"Return alone takes the first account", {}, 0},
        {"an arrow key chooses the next", {GDK_KEY_Down}, 1},
    };
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        passkey::Store saved;
        ASSERT_NO_FATAL_FAILURE(store_ann_and_bob(page, saved));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The case's place in the array keeps each case's tracked name apart.
            Asked pick = ask_dialog(page, "pick" + std::to_string(&c - cases), "t.get()");
            ASSERT_TRUE(pick.dialog);
            GtkTreeView* list = choice_list(pick.dialog);
            ASSERT_TRUE(list);
            // The list has the focus; Tab goes round the list and the two buttons, Shift+Tab back.
            EXPECT_TRUE(focus_on_list(pick.dialog, list));
            // Shift+Tab arrives as ISO_Left_Tab and goes backwards from the list to Cancel.
            press_key(pick.dialog, GDK_KEY_ISO_Left_Tab);
            EXPECT_EQ(focused_button(pick.dialog), "Cancel");
            // Tab cycles list, Continue, Cancel and back to the list.
            press_key(pick.dialog, GDK_KEY_Tab);
            EXPECT_TRUE(focus_on_list(pick.dialog, list));
            press_key(pick.dialog, GDK_KEY_Tab);
            EXPECT_EQ(focused_button(pick.dialog), "Continue");
            press_key(pick.dialog, GDK_KEY_Tab);
            EXPECT_EQ(focused_button(pick.dialog), "Cancel");
            press_key(pick.dialog, GDK_KEY_Tab);
            EXPECT_TRUE(focus_on_list(pick.dialog, list));
            // The list moves its cursor only while the dialog has the keyboard, so the dialog is
            // told it has it before the arrows are pressed.
            give_focus(pick.dialog);
            for (guint key : c.keys) press_key(pick.dialog, key);
            if (!c.keys.empty()) {
                // With no keys pressed the first row stays chosen and is not checked here.
                EXPECT_EQ(selected_row(list), static_cast<int>(c.row));
            }
            press_return(pick.dialog);
            GtkWidget* prompt = wait_dialog_titled("Sign in to localhost");
            ASSERT_TRUE(prompt);
            ASSERT_TRUE(allow(prompt, PamConfig::kPassword, /*by_return=*/true));
            Json got = outcome(page, pick.name);
            ASSERT_EQ(got["state"], "fulfilled") << got.dump();
            // Row 0 is ann and row 1 is bob, the order store_ann_and_bob gave them.
            EXPECT_EQ(got["value"]["id"], saved.passkeys[c.row].id);
        }
    });
}

TEST_F(PasskeyChannel, ACeremonyRightAfterAnAbortIsNotRefused) {
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        // `ac` is read when the call runs, so each new create gets the controller made just before
        // it.
        const std::string create = "t.create({id: [1], name: 'ann', signal: ac.signal})";
        Asked first = ask_dialog(page, "first", "(window.ac = new AbortController(), " + create + ")");
        ASSERT_TRUE(first.dialog);
        GtkWidget* shown = first.dialog;
        // Six rounds of abort followed at once by a new create, each against the prompt the last
        // round brought up.
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            GWeakRef old;
            // The old prompt is watched so that it is not mistaken for the new one while it goes
            // away.
            g_weak_ref_init(&old, shown);
            std::string next = "next" + std::to_string(round);
            // The page gives up and asks again in the same turn, without a pause.
            ASSERT_TRUE(eval_in(page.view(), "ac.abort(); window.ac = new AbortController(); t.track('" + next + "', " +
                                                 create + "); 0")
                            .ok());
            Json box;
            shown = nullptr;
            run_until(
                [&] {
                    GObjectPtr<GObject> alive = adopt_gobject(static_cast<GObject*>(g_weak_ref_get(&old)));
                    // A new dialog is only looked for once the old one is gone.
                    if (!alive) shown = dialog_of(page);
                    auto text = eval_in(page.view(), "JSON.stringify(t.tracked['" + next + "'])");
                    box = text.ok() ? Json::parse(Json::parse(*text).get<std::string>(), nullptr, false) : Json();
                    // Stops on a new prompt, or on the new request settling without one, which
                    // would be a refusal.
                    return shown || (box.is_object() && box.value("state", "") != "pending");
                },
                10s);
            g_weak_ref_clear(&old);
            // On failure the settled box shows why the request was refused.
            ASSERT_TRUE(shown) << box.dump();
        }
        // Escape settles the last create, so nothing is stored.
        press_escape(shown);
        EXPECT_TRUE(wait_no_dialog());
        EXPECT_FALSE(fs::exists(store_));
    });
}

TEST_F(PasskeyChannel, NamesAreKeptTo64BytesAndHugeRequestsRefusedUnread) {
    // The euro sign is 3 bytes in UTF-8, so 21 of them are 63 bytes.
    const std::string euro = "\u20ac";
    std::string euros21;
    for (int i = 0; i < 21; ++i) euros21 += euro;
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        // A 1 MiB name through the page: "a" and euro signs (3 bytes each).
        create_allowed(page, "huge",
                       "{id: [1], name: 'a' + '\\u20ac'.repeat(349525), displayName: '\\u20ac'.repeat(400000)}");
        auto passkeys = stored();
        ASSERT_EQ(passkeys.size(), 1u);
        // Kept to 64 bytes: "a" and 21 signs fill exactly 64.
        EXPECT_EQ(passkeys[0].user_name, "a" + euros21);  // 64 bytes
        EXPECT_EQ(passkeys[0].display_name, euros21);     // 63: the next sign would straddle byte 64

        // Straight onto the channel, past the page script: cut on arrival.
        Asked direct = ask_dialog(
            page, "direct",
            post_promise(R"({"kind":"create","id":5,"publicKey":{"challenge":"AQID","user":{"id":"Ag","name":")" +
                         std::string(100000, 'b') + R"(","displayName":"a)" + euros21 + R"("}}})"));
        ASSERT_TRUE(direct.dialog);
        ASSERT_TRUE(allow(direct.dialog));
        EXPECT_EQ(outcome(page, direct.name)["state"], "fulfilled");
        passkeys = stored();
        ASSERT_EQ(passkeys.size(), 2u);
        // 100,000 single-byte characters are cut to the first 64.
        EXPECT_EQ(passkeys[1].user_name, std::string(64, 'b'));
        // "a" and 21 signs is 64 bytes, so it is kept whole.
        EXPECT_EQ(passkeys[1].display_name, "a" + euros21);

        // A message over 1 MiB is refused before it is read.
        const std::string before = store_text();
        // The JSON text before the padding is 20 bytes, so this message is 20 + 1048576 bytes,
        // over 1 MiB; trailing spaces are still valid JSON.
        std::string padding(1024 * 1024, ' ');
        EXPECT_EQ(post(page, R"({"kind":"available"})" + padding), error_text("TypeError"));
        // 64 fewer spaces make 1048532 bytes, under the limit, and the request is answered.
        EXPECT_EQ(post(page, R"({"kind":"available"})" + padding.substr(64)), R"({"available":true})");
        EXPECT_TRUE(open_dialogs().empty());
        EXPECT_EQ(store_text(), before);
    });
}

TEST_F(PasskeyChannel, PasskeysWithoutTheirDeviceKeyAreRefusedAndNoKeyIsMade) {
    run([&](kiln::App app) {
        Page page = open_page(app, "main", page_url(), &store_);
        // Makes the store file and gives the first data folder a device key.
        create_allowed(page, "first", "{id: [1], name: 'ann'}");
        // The store restored into another data folder, where the Secret Service holds no key for it.
        fs::path restored = fs::path(dir_.path()) / "restored" / "passkeys.json";
        fs::create_directories(restored.parent_path());
        // The copy's folder has no device key in the Secret Service.
        fs::copy_file(store_, restored);
        const std::string before = read_file(restored.string());
        // The log names the Secret Service item by the absolute, normalized path of the copy's
        // data folder.
        const std::string line =
            "[Vorn] Passkey device key missing: the Secret Service item \"Passkey device key for " +
            fs::absolute(restored.parent_path()).lexically_normal().string() + "\"";
        Page other = open_page(app, "restored", page_url(), &restored);
        for (const char* request : {"t.get()", "t.create({id: [2], name: 'bob'})"}) {
            SCOPED_TRACE(request);
            // Standard error is captured around each refused request, to find the line it wrote.
            testing::internal::CaptureStderr();
            Json box = ask(other, "refused", request);
            std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(box["error"], "NotAllowedError");
            EXPECT_NE(log.find(line), std::string::npos) << log;
            // The log does not suggest rebuilding anything.
            EXPECT_EQ(log.find("rebuild"), std::string::npos) << log;
            EXPECT_TRUE(open_dialogs().empty());
        }
        auto kept = platform::secret::secret_key_store(restored.parent_path())->load();
        ASSERT_TRUE(kept.ok());
        // Refusing left no new device key for the copy's folder.
        EXPECT_FALSE(*kept);
        EXPECT_FALSE(fs::exists(restored.parent_path() / "keys"));
        // The copied store is not rewritten.
        EXPECT_EQ(read_file(restored.string()), before);
    });
}

// The three answers a password check gives, through a create ceremony: accepted, not accepted
// (another try), and could not be checked, for each cause a check may fail: the ceremony ends at
// that first password, the prompt says so, and one line names the cause.
TEST_F(PasskeyChannel, APasswordThatCouldNotBeCheckedEndsTheCeremonyAndSaysWhy) {
    // The program's own service name in the test's folder, checked through a link to the check
    // program that a case may take away, with a time limit a test can wait for.
    fs::path link = fs::path(dir_.path()) / "vorn-password-check";
    // The program path comes from the VORN_PASSWORD_CHECK environment variable; the link lets a
    // case remove the program and put it back.
    fs::create_symlink(std::getenv("VORN_PASSWORD_CHECK"), link);
    // The "vorn" service of the test's PAM configuration.
    auto service = pam_.service("vorn");
    service.helper = link;
    // 3000 ms is the time limit the hanging case's log reports as "3 s".
    service.time_limit = std::chrono::milliseconds(3000);
    const std::string unchecked = "The password could not be checked.";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* password;
        std::string status;  // the prompt's line after the first password
        std::string line;    // the "[Vorn] " line it writes; "" for none
    };
    // The cases run in order and build on each other: "program missing" removes the link, the next
    // case puts it back and breaks the service, and the last makes it hang.
    const Case cases[] = {
        {"right password", [] {}, PamConfig::kPassword, "", ""},
        {"wrong password", [] {}, "not the password", "That password was not accepted. Try again.", ""},
        {"program missing", [&] { fs::remove(link); }, PamConfig::kPassword, unchecked,
         "[Vorn] Passkey password could not be checked: cannot start " + link.string() + ": No such file or directory"},
        {"stack cannot answer",
         [&] {
             fs::create_symlink(std::getenv("VORN_PASSWORD_CHECK"), link);
             pam_.break_program_service();
         },
         PamConfig::kPassword, unchecked,
         "[Vorn] Passkey password could not be checked: the PAM service vorn could not check the password: "
         "Module is unknown"},
        {"stack hangs", [&] { pam_.hang_program_service(); }, PamConfig::kPassword, unchecked,
         "[Vorn] Passkey password could not be checked: the PAM service vorn did not answer within 3 s"},
    };
    run(
        [&](kiln::App app) {
            Page page = open_page(app, "main", page_url(), &store_);
            // Each case creates for a new user id, so no case replaces another's passkey.
            int user = 0;
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                // Changes the check program or the PAM service before the request for this case.
                c.arrange();
                Asked asked = ask_dialog(page, "check", "t.create({id: [" + std::to_string(++user) + "], name: 'ann'})");
                ASSERT_TRUE(asked.dialog);
                GWeakRef prompt;
                g_weak_ref_init(&prompt, asked.dialog);
                // Captured before the password is given, so the check's log line falls inside the
                // capture.
                testing::internal::CaptureStderr();
                ASSERT_TRUE(allow(asked.dialog, c.password));
                if (c.status.empty()) {
                    // The right password stores the passkey and fulfils the create.
                    EXPECT_EQ(outcome(page, asked.name)["state"], "fulfilled");
                } else if (c.status == unchecked) {
                    // Answered after that one password, while the prompt still says why.
                    EXPECT_EQ(outcome(page, asked.name)["error"], "NotAllowedError");
                    ASSERT_TRUE(alive(prompt));
                    EXPECT_EQ(status_line(asked.dialog), unchecked);
                    EXPECT_FALSE(spinning(asked.dialog));
                    // The field is hidden, so the password cannot be tried again.
                    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(password_field(asked.dialog))));
                    std::vector<std::string> shown;
                    collect(asked.dialog, [&](GtkWidget* w) {
                        if (GTK_IS_BUTTON(w) && gtk_widget_get_visible(w))
                            shown.emplace_back(gtk_button_get_label(GTK_BUTTON(w)));
                    });
                    // The only visible button left is "OK".
                    EXPECT_EQ(shown, std::vector<std::string>{"OK"});
                    click(asked.dialog, "OK");
                } else {
                    // A rejected password leaves the prompt waiting with its line, and the page
                    // still pending.
                    ASSERT_TRUE(run_until([&] { return status_line(asked.dialog) == c.status; }, 10s));
                    EXPECT_EQ(outcome(page, asked.name, 0ms)["state"], "pending");
                    // Escape refuses the ceremony.
                    press_escape(asked.dialog);
                    EXPECT_EQ(outcome(page, asked.name)["error"], "NotAllowedError");
                }
                // Every case ends with the prompt gone.
                EXPECT_TRUE(run_until([&] { return !alive(prompt); }, 5s));
                g_weak_ref_clear(&prompt);
                std::string log = testing::internal::GetCapturedStderr();
                std::vector<std::string> lines;
                // Collects each "[Vorn] " line from the captured log, from its tag to the end of
                // its line.
                for (std::size_t at = log.find("[Vorn] "); at != std::string::npos; at = log.find("[Vorn] ", at + 1))
                    lines.push_back(log.substr(at, log.find('\n', at) - at));
                if (c.status == unchecked) {
                    // A check that could not run writes exactly the one line naming its cause.
                    EXPECT_EQ(lines, std::vector<std::string>{c.line}) << log;
                } else if (c.status.empty()) {
                    // Only the right password is checked for no line at all; the wrong password's
                    // log is not checked.
                    EXPECT_TRUE(lines.empty()) << log;
                }
            }
            // Of the five creates, only the one with the right password and a working check stored
            // a passkey.
            EXPECT_EQ(stored().size(), 1u);
        },
        service);
}

}
}
