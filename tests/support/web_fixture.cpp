/*
 * Drives a real WebKitGTK view inside a GTK window for page tests. A WebFixture builds an
 * ephemeral web context, a content manager holding the injected scripts, and a shown, focused
 * toplevel around the view. Load methods count finished loads from signal handlers and spin the
 * GLib main loop through run_until until the count grows or time runs out. Scripts run through
 * eval_in and call_async_in, and script messages are collected per handler name. Key and mouse
 * input is built as GDK events and handed straight to gtk_main_do_event.
 */
#include "web_fixture.h"

#include <gdk/gdkx.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>

#include "page_eval.h"
#include "util/gobject_ptr.h"

namespace vorn::test {

namespace {

std::string timeout_text(Millis timeout) { return std::to_string(timeout.count()) + " ms"; }

GdkDevice* keyboard() { return gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())); }
GdkDevice* pointer() { return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())); }

// Takes the first keymap entry for the keyval, or 0 when the layout has none; the entry array is
// freed in both cases.
guint16 hardware_keycode(guint keyval) {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 code = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                          &count) &&
        count > 0)
        code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    return code;
}

using GdkEventPtr = CPtr<GdkEvent, gdk_event_free>;

// The engine ignores an empty list, so the default (the locale's languages, else en-US) is set
// explicitly, the way the engine derives it at start.
void restore_default_languages(WebKitWebContext* context) {
    std::vector<std::string> names;
    // Skips "C", "POSIX" and names that carry a codeset or modifier, such as "en_US.UTF-8", and
    // turns "en_US" into "en-US".
    for (const char* const* name = g_get_language_names(); *name; ++name) {
        std::string language = *name;
        if (language == "C" || language == "POSIX" || language.find_first_of(".@") != std::string::npos) continue;
        for (auto& c : language) c = c == '_' ? '-' : c;
        names.push_back(language);
    }
    if (names.empty()) names.push_back("en-US");
    // A null-terminated array of pointers into names, which must stay alive until the call
    // returns.
    std::vector<const char*> list;
    for (const auto& language : names) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace

// A JSON string literal is also a valid JavaScript one: a"b becomes "a\"b", ready to splice into a
// script.
std::string js_quote(const std::string& text) { return nlohmann::json(text).dump(); }

::testing::AssertionResult ensure_gtk() {
    static bool ready = false;
    static std::once_flag once;
    // gtk_init_check runs once per process and its result is cached, so with no display every
    // later call fails without trying again.
    std::call_once(once, [] { ready = gtk_init_check(nullptr, nullptr); });
    if (ready) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "GTK could not open a display: run the test inside scripts/with-display.sh";
}

bool on_screen(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // Without an X11 surface, GTK's mapped flag is all there is to go on; with one, the X server's
    // own map state decides.
    if (!surface || !GDK_IS_X11_WINDOW(surface)) return surface && gtk_widget_get_mapped(GTK_WIDGET(window));
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), &attributes)) return false;
    // GDK too must have seen the map: until then it takes a minimize for a hint on a window not
    // yet shown, which the window manager never acts on.
    return attributes.map_state == IsViewable && !(gdk_window_get_state(surface) & GDK_WINDOW_STATE_WITHDRAWN);
}

bool run_until(const std::function<bool()>& done, Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A ticking source so that a blocking iteration wakes up to look at the clock.
    guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // done() is checked before any iteration, so a condition that already holds returns without
    // running the loop.
    bool finished = done();
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        finished = done();
    }
    g_source_remove(tick);
    return finished;
}

void pump(Millis duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    // The deadline lives in the condition; the extra second on run_until's own timeout keeps that
    // timeout from ending the pump first.
    run_until([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + 1s);
}

// User data for one script-message handler. Each sits behind a unique_ptr, so its address stays
// fixed while handler_names_ grows.
struct WebFixture::HandlerName {
    WebFixture* fixture;
    std::string name;
};

WebFixture::WebFixture(std::vector<UserScript> scripts) {
    WebFixtureOptions options;
    options.scripts = std::move(scripts);
    build(std::move(options));
}

WebFixture::WebFixture(WebFixtureOptions options) { build(std::move(options)); }

void WebFixture::build(WebFixtureOptions options) {
    auto gtk = ensure_gtk();
    // On failure every handle stays null; load and input methods then check view_, and
    // record_messages checks manager_.
    if (!gtk) {
        ADD_FAILURE() << gtk.message();
        return;
    }
    // A fresh ephemeral store per fixture: no local storage or cookies leak between tests.
    auto store = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    context_ = webkit_web_context_new_with_website_data_manager(store.get());
    if (!options.languages.empty()) {
        std::vector<const char*> languages;
        for (const auto& language : options.languages) languages.push_back(language.c_str());
        languages.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context_, languages.data());
        // Tells the destructor to put the default language list back.
        languages_set_ = true;
    }
    if (options.configure_context) options.configure_context(context_);
    manager_ = webkit_user_content_manager_new();
    for (const auto& script : options.scripts) add_script(script);

    // The web context and content manager are construct-time properties, so both are passed to
    // g_object_new.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", manager_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (options.configure_settings) options.configure_settings(settings);
    // this is the signal data, which the destructor disconnects by.
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebFixture::on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebFixture::on_load_failed), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

WebFixture::~WebFixture() {
    // Handlers come off first, so no callback reaches a fixture in mid-teardown. Each message name
    // is unregistered before the window, and with it the view, is destroyed and the manager and
    // context references are dropped.
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    for (auto& handler : handler_names_) {
        g_signal_handlers_disconnect_by_data(manager_, handler.get());
        webkit_user_content_manager_unregister_script_message_handler(manager_, handler->name.c_str());
    }
    if (window_) gtk_widget_destroy(window_);
    if (languages_set_) restore_default_languages(context_);
    if (manager_) g_object_unref(manager_);
    if (context_) g_object_unref(context_);
    // Let the engine finish tearing down before the next fixture starts.
    pump(20ms);
}

void WebFixture::add_script(const UserScript& script) {
    // Every script is injected at document start with no allow or block lists; Frames::All maps to
    // all frames and anything else to the top frame only.
    auto frames = script.frames == Frames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                               : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, user_script);
    webkit_user_script_unref(user_script);
}

void WebFixture::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A plain counter. The load methods snapshot it before they start and wait until it grows, so
    // a load that finished earlier is not taken for this one.
    if (event == WEBKIT_LOAD_FINISHED) static_cast<WebFixture*>(data)->loads_finished_++;
}

gboolean WebFixture::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
    // Returning FALSE keeps the default handling. WebKit still signals WEBKIT_LOAD_FINISHED after
    // a failure, so load() ends its wait and then reports this text.
    static_cast<WebFixture*>(data)->load_error_ = std::string(uri ? uri : "") + ": " + error->message;
    return FALSE;
}

::testing::AssertionResult WebFixture::load(const std::string& url, Millis timeout) {
    if (!view_) return ::testing::AssertionFailure() << "no web view";
    // The snapshot and clear come before the request, so a load that finishes at once is still
    // counted and an old error is not reported. Example: with before at 2, the wait ends when the
    // count reaches 3.
    int before = loads_finished_;
    load_error_.clear();
    webkit_web_view_load_uri(view_, url.c_str());
    if (!run_until([&] { return loads_finished_ > before; }, timeout))
        return ::testing::AssertionFailure() << "load of " << url << " did not finish within " << timeout_text(timeout);
    if (!load_error_.empty()) return ::testing::AssertionFailure() << "load failed: " << load_error_;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WebFixture::load_html(const std::string& html, const std::string& base_uri, Millis timeout) {
    if (!view_) return ::testing::AssertionFailure() << "no web view";
    int before = loads_finished_;
    load_error_.clear();
    webkit_web_view_load_html(view_, html.c_str(), base_uri.c_str());
    if (!run_until([&] { return loads_finished_ > before; }, timeout))
        return ::testing::AssertionFailure() << "HTML load did not finish within " << timeout_text(timeout);
    if (!load_error_.empty()) return ::testing::AssertionFailure() << "load failed: " << load_error_;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WebFixture::wait_for_load(Millis timeout) {
    // Waits for a load started elsewhere, such as by the page itself; only loads that finish after
    // this call count.
    int before = loads_finished_;
    if (!run_until([&] { return loads_finished_ > before; }, timeout))
        return ::testing::AssertionFailure() << "no load finished within " << timeout_text(timeout);
    return ::testing::AssertionSuccess();
}

Result<std::string> WebFixture::evaluate(const std::string& script, Millis timeout) {
    return eval_in(view_, script, timeout);
}

Result<std::string> WebFixture::call_async(const std::string& body,
                                           const std::map<std::string, std::string>& string_args, Millis timeout) {
    return call_async_in(view_, body, string_args, timeout);
}

std::string WebFixture::js(const std::string& script, Millis timeout) {
    // On failure the test gets a non-fatal failure and the caller gets an "<error: ...>" string,
    // so the test goes on and later comparisons fail visibly.
    auto result = evaluate(script, timeout);
    if (result) return *result;
    ADD_FAILURE() << "script failed: " << result.error() << "\n  script: " << script;
    return "<error: " + result.error() + ">";
}

std::string WebFixture::js_async(const std::string& body, Millis timeout) {
    auto result = call_async(body, {}, timeout);
    if (result) return *result;
    ADD_FAILURE() << "async script failed: " << result.error() << "\n  body: " << body;
    return "<error: " + result.error() + ">";
}

::testing::AssertionResult WebFixture::wait_until(const std::string& condition, Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    while (true) {
        auto remaining = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        // Wrapping the condition in !!() turns any value into true or false. Each evaluation gets
        // at least 1000 ms even near the deadline, so the last one may run past the timeout.
        auto result = evaluate("!!(" + condition + ")", std::max(remaining, Millis(1000)));
        last = result ? *result : "error: " + result.error();
        if (last == "true") return ::testing::AssertionSuccess();
        // The deadline is checked after evaluating, so even a zero timeout evaluates the condition
        // once; between tries the loop is pumped for 20 ms.
        if (std::chrono::steady_clock::now() >= deadline) break;
        pump(20ms);
    }
    return ::testing::AssertionFailure() << "condition did not hold within " << timeout_text(timeout) << ": "
                                         << condition << " (last: " << last << ")";
}

void WebFixture::record_messages(const std::string& name) {
    if (!manager_) return;
    // The handler's pointer is the signal data that on_script_message reads back, so it must be
    // stored before connecting.
    handler_names_.push_back(std::make_unique<HandlerName>(HandlerName{this, name}));
    std::string signal = "script-message-received::" + name;
    g_signal_connect(manager_, signal.c_str(), G_CALLBACK(&WebFixture::on_script_message), handler_names_.back().get());
    webkit_user_content_manager_register_script_message_handler(manager_, name.c_str());
    messages_[name];
}

void WebFixture::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* handler = static_cast<HandlerName*>(data);
    // Each message is stored as JSON text from json_of, in arrival order.
    handler->fixture->messages_[handler->name].push_back(json_of(webkit_javascript_result_get_js_value(result)));
}

const std::vector<std::string>& WebFixture::messages(const std::string& name) const {
    // A static empty list, so an unregistered name still gets a valid reference.
    static const std::vector<std::string> none;
    auto found = messages_.find(name);
    return found == messages_.end() ? none : found->second;
}

void send_key_to(GtkWidget* toplevel, GdkEventType type, guint keyval, GdkModifierType modifiers) {
    GdkWindow* surface = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    // A missing or unrealized toplevel leaves nothing to send to.
    if (!surface) return;
    GdkEventPtr event{gdk_event_new(type)};
    // gdk_event_free unrefs the window and frees the string, so the event is given its own window
    // reference and a duplicated empty string.
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = hardware_keycode(keyval);
    event->key.string = g_strdup("");
    gdk_event_set_device(event.get(), keyboard());
    // The event goes straight into GTK, not through the X server; the short pump lets the handlers
    // it triggers run.
    gtk_main_do_event(event.get());
    pump(10ms);
}

std::string x_window_id(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (!surface || !GDK_IS_X11_WINDOW(surface)) return "";
    // A decimal XID, the form window_of parses for the screen readers; "" outside X11.
    return std::to_string(GDK_WINDOW_XID(surface));
}

std::string accessible_name(GtkWidget* widget) {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
    return name ? name : "";
}

std::vector<std::string> labelled_by(GtkWidget* widget) {
    std::vector<std::string> names;
    AtkRelationSet* relations = atk_object_ref_relation_set(gtk_widget_get_accessible(widget));
    if (!relations) return names;
    // Names of the objects that label this widget, "" for any target without a name; the list is
    // empty when there is no such relation.
    if (AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
        GPtrArray* targets = atk_relation_get_target(relation);
        for (guint i = 0; targets && i < targets->len; ++i) {
            const char* name = atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, i)));
            names.emplace_back(name ? name : "");
        }
    }
    g_object_unref(relations);
    return names;
}

void key_tap_in(GtkWidget* toplevel, guint keyval, GdkModifierType modifiers) {
    // The press may end a dialog; its release then has nowhere to go.
    g_object_add_weak_pointer(G_OBJECT(toplevel), reinterpret_cast<gpointer*>(&toplevel));
    send_key_to(toplevel, GDK_KEY_PRESS, keyval, modifiers);
    // The weak pointer has set toplevel to null if the press destroyed it, so no release is sent.
    if (!toplevel) return;
    send_key_to(toplevel, GDK_KEY_RELEASE, keyval, modifiers);
    // Removed only from a live object; a destroyed one has already cleared the pointer.
    if (toplevel) g_object_remove_weak_pointer(G_OBJECT(toplevel), reinterpret_cast<gpointer*>(&toplevel));
}

void WebFixture::send_key(GdkEventType type, guint keyval, GdkModifierType modifiers) {
    // view_ marks a fixture whose build succeeded; the event itself goes to the toplevel window.
    if (view_) send_key_to(window_, type, keyval, modifiers);
}

void WebFixture::key_press(guint keyval, GdkModifierType modifiers) { send_key(GDK_KEY_PRESS, keyval, modifiers); }
void WebFixture::key_release(guint keyval, GdkModifierType modifiers) { send_key(GDK_KEY_RELEASE, keyval, modifiers); }
void WebFixture::key_tap(guint keyval, GdkModifierType modifiers) {
    key_press(keyval, modifiers);
    key_release(keyval, modifiers);
}

void WebFixture::send_button(GdkEventType type, double x, double y, guint button, GdkModifierType modifiers) {
    if (!view_) return;
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
    GdkEventPtr event{gdk_event_new(type)};
    int root_x = 0;
    int root_y = 0;
    // x and y are relative to the view's own window; root coordinates are derived from them,
    // truncated to whole pixels.
    gdk_window_get_root_coords(target, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
    // Motion and button events fill different members of the GdkEvent union, so each is set up on
    // its own.
    if (type == GDK_MOTION_NOTIFY) {
        event->motion.window = GDK_WINDOW(g_object_ref(target));
        event->motion.time = GDK_CURRENT_TIME;
        event->motion.x = x;
        event->motion.y = y;
        event->motion.x_root = root_x;
        event->motion.y_root = root_y;
        event->motion.state = modifiers;
    } else {
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.x_root = root_x;
        event->button.y_root = root_y;
        event->button.button = button;
        event->button.state = modifiers;
    }
    gdk_event_set_device(event.get(), pointer());
    gtk_main_do_event(event.get());
    pump(10ms);
}

void WebFixture::mouse_move(double x, double y, GdkModifierType modifiers) {
    send_button(GDK_MOTION_NOTIFY, x, y, 0, modifiers);
}
void WebFixture::mouse_down(double x, double y, guint button, GdkModifierType modifiers) {
    send_button(GDK_BUTTON_PRESS, x, y, button, modifiers);
}
void WebFixture::mouse_up(double x, double y, guint button, GdkModifierType modifiers) {
    // A real release still reports its button as held in the state. Button 1 maps to BUTTON1_MASK,
    // 2 to BUTTON2_MASK and any other button to BUTTON3_MASK.
    auto held = button == 1 ? GDK_BUTTON1_MASK : button == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON3_MASK;
    send_button(GDK_BUTTON_RELEASE, x, y, button, GdkModifierType(modifiers | held));
}
void WebFixture::click(double x, double y, guint button, GdkModifierType modifiers) {
    // The pointer moves onto the spot before pressing, and each step pumps 10 ms.
    mouse_move(x, y, modifiers);
    mouse_down(x, y, button, modifiers);
    mouse_up(x, y, button, modifiers);
}

Result<std::pair<double, double>> WebFixture::centre_of(const std::string& selector) {
    // Viewport coordinates of the first match's centre. Example: left 10, width 100, top 20,
    // height 40 give [60,40]. No match returns null, which the parse below rejects.
    auto json = evaluate("(() => { const e = document.querySelector(" + js_quote(selector) +
                         "); if (!e) return null; const r = e.getBoundingClientRect();"
                         " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    if (!json) return Err{json.error()};
    double x = 0;
    double y = 0;
    if (std::sscanf(json->c_str(), "[%lf,%lf]", &x, &y) != 2) return Err{"no element matches " + selector};
    return std::make_pair(x, y);
}

}  // namespace vorn::test
