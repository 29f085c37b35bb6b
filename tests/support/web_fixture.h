#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

// A real WebKitWebView in a GtkWindow, for tests that run page scripts in the engine.
// Run the test program inside scripts/with-display.sh (an Xvfb display).
namespace vorn::test {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

enum class Frames { All, Top };

// A user script injected at document start, in the order given.
struct UserScript {
    std::string source;
    Frames frames = Frames::All;
};

struct WebFixtureOptions {
    std::vector<UserScript> scripts;
    int width = 1024;
    int height = 768;
    // Runs on the fresh (ephemeral) web context before the view exists: web-extension folder,
    // URI schemes, ...
    std::function<void(WebKitWebContext*)> configure_context;
    // Preferred languages (navigator.language follows the first). The engine keeps them
    // process-wide, so the fixture puts the default back when it ends.
    std::vector<std::string> languages;
    // Runs on the view's settings after the harness's own (acceleration off, console to stdout).
    std::function<void(WebKitSettings*)> configure_settings;
};

// `text` as a JavaScript string literal.
std::string js_quote(const std::string& text);

// Initialises GTK once per process; fails the calling test when there is no display.
::testing::AssertionResult ensure_gtk();

// How long a test waits for the window manager to minimize, restore, maximize, fullscreen or
// focus a window: under a loaded machine it answers last of all.
constexpr Millis kWindowManagerWait = 10s;

// Whether the window manager has put `window` on the screen, as the display server says. A shown
// window is visible at once, but a request to minimize it that reaches the window manager before
// it maps the window is lost.
bool on_screen(GtkWindow* window);

// The X window id of `window`, as xdotool writes it; empty when it has none.
std::string x_window_id(GtkWindow* window);

// Runs the default main context until `done()` holds or `timeout` passes; true when done.
bool run_until(const std::function<bool()>& done, Millis timeout);
// Runs the default main context for `duration`.
void pump(Millis duration);

// Real GDK key events delivered to a top-level window (a dialog, say) and its focus widget.
void send_key_to(GtkWidget* toplevel, GdkEventType type, guint keyval, GdkModifierType modifiers = GdkModifierType(0));
void key_tap_in(GtkWidget* toplevel, guint keyval, GdkModifierType modifiers = GdkModifierType(0));

// What a screen reader reads for `widget`: its accessible name, and the names of the widgets
// that label it (the labelled-by relation).
std::string accessible_name(GtkWidget* widget);
std::vector<std::string> labelled_by(GtkWidget* widget);

class WebFixture {
public:
    explicit WebFixture(std::vector<UserScript> scripts = {});
    explicit WebFixture(WebFixtureOptions options);
    ~WebFixture();
    WebFixture(const WebFixture&) = delete;
    WebFixture& operator=(const WebFixture&) = delete;

    WebKitWebView* view() const { return view_; }
    GtkWindow* window() const { return GTK_WINDOW(window_); }
    WebKitWebContext* context() const { return context_; }
    WebKitUserContentManager* content_manager() const { return manager_; }

    // Adds a script after the existing ones; it applies from the next load.
    void add_script(const UserScript& script);

    // Loads `url` and waits for load-finished. Fails (with the reason) on load-failed or timeout.
    ::testing::AssertionResult load(const std::string& url, Millis timeout = 15s);
    ::testing::AssertionResult load_html(const std::string& html, const std::string& base_uri, Millis timeout = 15s);
    // Waits for the next load-finished (after a navigation the page starts itself).
    ::testing::AssertionResult wait_for_load(Millis timeout = 15s);

    // Evaluates `script` in the main frame; the completion value as JSON text ("undefined" for
    // undefined). A thrown exception or a timeout is the error. A completion value the engine
    // cannot serialise (a Promise, a DOM node) fails with "Unsupported result type": end such a
    // script with "; 0" or use call_async.
    Result<std::string> evaluate(const std::string& script, Millis timeout = 10s);
    // Runs `body` as the body of an async function (await allowed; a returned promise is
    // awaited) with named string arguments; the resolved value as JSON text.
    Result<std::string> call_async(const std::string& body, const std::map<std::string, std::string>& string_args = {},
                                   Millis timeout = 10s);
    // Shorthands: the JSON text, or a test failure and "<error: ...>".
    std::string js(const std::string& script, Millis timeout = 10s);
    std::string js_async(const std::string& body, Millis timeout = 10s);

    // Polls `condition` (a JS expression) until it evaluates to true.
    ::testing::AssertionResult wait_until(const std::string& condition, Millis timeout = 5s);

    // Messages posted by the page to window.webkit.messageHandlers[name], as JSON text.
    void record_messages(const std::string& name);
    const std::vector<std::string>& messages(const std::string& name) const;

    // Real GDK input delivered to the view (view coordinates, CSS pixels at zoom 1).
    void key_press(guint keyval, GdkModifierType modifiers = GdkModifierType(0));
    void key_release(guint keyval, GdkModifierType modifiers = GdkModifierType(0));
    void key_tap(guint keyval, GdkModifierType modifiers = GdkModifierType(0));
    void mouse_move(double x, double y, GdkModifierType modifiers = GdkModifierType(0));
    void mouse_down(double x, double y, guint button = 1, GdkModifierType modifiers = GdkModifierType(0));
    void mouse_up(double x, double y, guint button = 1, GdkModifierType modifiers = GdkModifierType(0));
    void click(double x, double y, guint button = 1, GdkModifierType modifiers = GdkModifierType(0));
    // The centre of the first element matching `selector`, in view coordinates.
    Result<std::pair<double, double>> centre_of(const std::string& selector);

private:
    void build(WebFixtureOptions options);
    void send_key(GdkEventType type, guint keyval, GdkModifierType modifiers);
    void send_button(GdkEventType type, double x, double y, guint button, GdkModifierType modifiers);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* manager_ = nullptr;
    bool languages_set_ = false;
    int loads_finished_ = 0;
    std::string load_error_;
    std::map<std::string, std::vector<std::string>> messages_;
    struct HandlerName;
    std::vector<std::unique_ptr<HandlerName>> handler_names_;
};

}
