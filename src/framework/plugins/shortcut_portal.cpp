/*
 * Binds one global shortcut through the desktop's GlobalShortcuts portal and reports activations.
 * bind creates a State and calls start, which sends CreateSession. The session's Response leads to
 * the Activated and Deactivated subscriptions and to BindShortcuts, and the Response to that call
 * ends the exchange through finish, which calls `done` at most once. Each call's answer arrives as
 * a Response signal on a request path built from a token, so the subscription is made before the
 * call. Every GLib callback holds only a weak pointer to the State, so callbacks that come after
 * it is gone do nothing. The PortalShortcut destructor cancels, unsubscribes and closes the
 * session.
 */
#include "framework/plugins/shortcut_portal.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "util/gobject_ptr.h"

namespace vorn::kiln {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
// Long enough for the portal to be started on demand; the user's answer comes later, as a signal.
constexpr int call_timeout_ms = 25000;

std::string next_token() {
    // Atomic, so tokens made on different threads stay distinct; the third token of process 4312
    // is "vorn4312_3".
    static std::atomic<unsigned> counter{0};
    return "vorn" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// The portal names a request after the caller's unique name: ":1.42" becomes "1_42".
std::string request_path(GDBusConnection* connection, const std::string& token) {
    // With unique name ":1.42" and token "vorn4312_1" the path is
    // /org/freedesktop/portal/desktop/request/1_42/vorn4312_1; without a unique name the sender
    // part is empty.
    std::string sender = g_dbus_connection_get_unique_name(connection) ? g_dbus_connection_get_unique_name(connection)
                                                                       : "";
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (auto& c : sender)
        if (c == '.') c = '_';
    return std::string(portal_path) + "/request/" + sender + "/" + token;
}

// Errors that say there is no portal here, or none with this interface.
bool means_no_portal(const GError* error) {
    // A "no portal" answer covers a missing service, object, interface or method and a service
    // that could not be started; every other error is reported as refused.
    if (!error || error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID: return true;
    default: return false;
    }
}

std::string response_reason(guint32 code) {
    // Any code other than 1 or 2 is given as a number, so 3 reads "the portal answered 3".
    if (code == 1) return "the user cancelled the request";
    if (code == 2) return "the desktop refused the request";
    return "the portal answered " + std::to_string(code);
}

// A member of a portal result that is a text or an object path; empty when it is neither.
std::string path_member(GVariant* results, const char* key) {
    // Both types are accepted so that a session handle sent as plain text is still read.
    GVariantPtr value(g_variant_lookup_value(results, key, nullptr));
    if (!value) return {};
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(value.get(), nullptr);
    return {};
}

}

std::string portal_trigger(const Shortcut& shortcut) {
    std::string trigger;
    // Modifiers always appear in the order SHIFT, CTRL, ALT, LOGO, so Control+Alt with the keysym
    // k gives "CTRL+ALT+k"; a keysym with no name leaves only the modifiers and a trailing "+".
    if (shortcut.modifiers & Shortcut::Shift) trigger += "SHIFT+";
    if (shortcut.modifiers & Shortcut::Control) trigger += "CTRL+";
    if (shortcut.modifiers & Shortcut::Alt) trigger += "ALT+";
    if (shortcut.modifiers & Shortcut::Super) trigger += "LOGO+";
    const char* key = XKeysymToString(shortcut.keysym);
    return trigger + (key ? key : "");
}

struct PortalShortcut::State : std::enable_shared_from_this<State> {
    GObjectPtr<GDBusConnection> connection;
    GObjectPtr<GCancellable> cancellable = adopt_gobject(g_cancellable_new());
    Request request;
    Fired fired;
    Done done;
    std::string session_handle;
    // Zero when no Response subscription is active.
    guint response_subscription = 0;
    std::vector<guint> shortcut_subscriptions;
    // Set by the first finish; later answers are ignored, and shortcut signals are accepted only
    // once it is set.
    bool finished = false;

    using Weak = std::weak_ptr<State>;

    void start() {
        auto token = next_token();
        // Two tokens are sent: handle_token names the Request to wait on, and session_handle_token
        // names the session.
        await_response(token, &State::on_session_response);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
        call("CreateSession", g_variant_new("(a{sv})", &options));
    }

    void on_session_response(guint32 code, GVariant* results) {
        if (code != 0) return finish({PortalAnswer::refused, response_reason(code)});
        session_handle = path_member(results, "session_handle");
        // Refuses an empty or malformed handle before it is used as an object path.
        if (!g_variant_is_object_path(session_handle.c_str()))
            return finish({PortalAnswer::refused, "the portal gave no session"});
        // Subscribed before BindShortcuts, so an activation right after the bind is not missed.
        listen_for_shortcut("Activated", true);
        listen_for_shortcut("Deactivated", false);
        bind_shortcut();
    }

    void bind_shortcut() {
        auto token = next_token();
        await_response(token, &State::on_bind_response);
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        // One shortcut, under request.id, with its description and the preferred trigger text; the
        // parent window argument is empty.
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(request.description.c_str()));
        g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(request.trigger.c_str()));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", request.id.c_str(), &properties);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        call("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_handle.c_str(), &shortcuts, "", &options));
    }

    void on_bind_response(guint32 code, GVariant*) {
        if (code != 0) return finish({PortalAnswer::refused, response_reason(code)});
        // On success the shortcut subscriptions stay active for the life of the State.
        finish({PortalAnswer::bound, {}});
    }

    void finish(PortalOutcome outcome) {
        // Runs even after an earlier finish, so a late Response subscription never stays behind.
        stop_awaiting();
        if (finished) return;
        finished = true;
        if (outcome.answer != PortalAnswer::bound) stop_listening();
        if (done) done(std::move(outcome));
    }

    // The portal answers each call through a Request object whose path it derives from our
    // token; listening before the call means an early answer is not lost.
    using ResponseHandler = void (State::*)(guint32, GVariant*);
    ResponseHandler on_response = nullptr;

    void await_response(const std::string& token, ResponseHandler handler) {
        // Each call replaces the previous Response subscription; every subscription owns its own
        // Weak, which free_weak deletes when the subscription goes.
        stop_awaiting();
        on_response = handler;
        auto path = request_path(connection.get(), token);
        response_subscription = g_dbus_connection_signal_subscribe(connection.get(), portal_name, request_interface,
                                                                   "Response", path.c_str(), nullptr,
                                                                   G_DBUS_SIGNAL_FLAGS_NONE, &State::response_received,
                                                                   new Weak(weak_from_this()), &State::free_weak);
    }

    void stop_awaiting() {
        if (response_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), response_subscription);
        response_subscription = 0;
    }

    void listen_for_shortcut(const char* signal, bool pressed) {
        auto* user_data = new Weak(weak_from_this());
        // Both signals are subscribed on the portal's main path, for every shortcut of every
        // session; on_shortcut filters them.
        auto id = g_dbus_connection_signal_subscribe(connection.get(), portal_name, shortcuts_interface, signal,
                                                     portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     pressed ? &State::activated : &State::deactivated, user_data,
                                                     &State::free_weak);
        shortcut_subscriptions.push_back(id);
    }

    void stop_listening() {
        for (auto id : shortcut_subscriptions) g_dbus_connection_signal_unsubscribe(connection.get(), id);
        shortcut_subscriptions.clear();
    }

    void call(const char* method, GVariant* parameters) {
        // A successful reply carries only the Request path; the callback owns a Weak and deletes
        // it.
        g_dbus_connection_call(connection.get(), portal_name, portal_path, shortcuts_interface, method, parameters,
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable.get(),
                               &State::call_returned, new Weak(weak_from_this()));
    }

    void on_call_returned(GVariant* reply, const GError* error) {
        if (reply) return;  // the Request's Response signal carries the answer
        // A no_portal outcome lets the caller fall back to another way of binding the shortcut.
        if (means_no_portal(error)) return finish({PortalAnswer::no_portal, error->message});
        finish({PortalAnswer::refused, std::string("the desktop portal did not answer: ") + error->message});
    }

    void on_shortcut(GVariant* parameters, bool pressed) {
        // Signals that come before the bind completes, or that carry the wrong signature, are
        // dropped.
        if (!finished || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const char* session = nullptr;
        const char* id = nullptr;
        // The "&" forms borrow the strings from `parameters`, which outlives this method; the
        // timestamp and options are skipped.
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        // Activations of other sessions or other shortcut ids are ignored.
        if (session_handle != session || request.id != id) return;
        if (fired) fired(pressed);
    }

    static std::shared_ptr<State> locked(gpointer user_data) { return static_cast<Weak*>(user_data)->lock(); }
    static void free_weak(gpointer user_data) { delete static_cast<Weak*>(user_data); }

    static void call_returned(GObject* source, GAsyncResult* result, gpointer user_data) {
        // The Weak is owned from here on, so it is freed on every path.
        std::unique_ptr<Weak> weak(static_cast<Weak*>(user_data));
        GErrorSlot error;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        // A cancellation comes from close; the State may be on its way out, so it is not touched.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        if (auto self = weak->lock()) self->on_call_returned(reply.get(), error.get());
    }

    static void response_received(GDBusConnection*, const char*, const char*, const char*, const char*,
                                  GVariant* parameters, gpointer user_data) {
        auto self = locked(user_data);
        // A Response with no handler waiting, for example a repeated one, is dropped.
        if (!self || !self->on_response || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        GVariantPtr owned(results);
        // The handler is cleared before it runs, because on_session_response sets the next handler
        // through await_response and must not have it overwritten.
        auto handler = std::exchange(self->on_response, nullptr);
        (self.get()->*handler)(code, results);
    }

    static void activated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                          gpointer user_data) {
        if (auto self = locked(user_data)) self->on_shortcut(parameters, true);
    }

    static void deactivated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                            gpointer user_data) {
        if (auto self = locked(user_data)) self->on_shortcut(parameters, false);
    }

    void close() {
        // Cancels pending calls first, so their callbacks return early; `done` is not called from
        // here.
        g_cancellable_cancel(cancellable.get());
        stop_awaiting();
        stop_listening();
        if (session_handle.empty()) return;
        // Closes the portal session without waiting for a reply, when a handle was received.
        g_dbus_connection_call(connection.get(), portal_name, session_handle.c_str(), "org.freedesktop.portal.Session",
                               "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
};

std::shared_ptr<PortalShortcut> PortalShortcut::bind(GDBusConnection* connection, Request request, Fired fired,
                                                     Done done) {
    // start only subscribes and sends asynchronous calls, so `done` and `fired` cannot run before
    // bind returns.
    auto state = std::make_shared<State>();
    state->connection = retain_gobject(connection);
    state->request = std::move(request);
    state->fired = std::move(fired);
    state->done = std::move(done);
    state->start();
    // The returned object holds the only strong reference made here; callbacks hold weak ones, so
    // dropping it ends the binding.
    return std::shared_ptr<PortalShortcut>(new PortalShortcut(state));
}

// Closing here unsubscribes every signal and cancels every call, so no further callbacks reach the
// State.
PortalShortcut::~PortalShortcut() { state_->close(); }

}
