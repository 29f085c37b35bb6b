/*
 * Builds the WebKit contexts, keeps the window list, and routes web-view and download signals to
 * the window's options, the application's hooks and its plugins. Each view gets a weak pointer to
 * its WindowCore, and every signal handler recovers the window through it, returning early once
 * the window is gone. Contexts are made on first use, one persistent and one ephemeral. Each one
 * serves the kiln scheme from embedded assets and hands the channel names to the web extension.
 * Downloads carry their window and hook on the download object. They report Requested, then
 * Finished unless the hook refused.
 */
#include "framework/app_core.h"

#include <glib/gstdio.h>

#include <algorithm>

#include "framework/bridge.h"
#include "util/trace.h"
#include "framework/main_thread.h"
#include "util/assets.h"
#include "util/log.h"

namespace vorn::kiln {

namespace {

// Joins base, identifier and leaf. The leaf may hold a slash: "webdata/cookies.sqlite" with
// identifier "org.example.app" gives "<base>/org.example.app/webdata/cookies.sqlite".
std::string app_folder(const char* base, const std::string& identifier, const char* leaf) {
    GCharPtr path(g_build_filename(base, identifier.c_str(), leaf, nullptr));
    return path.get();
}

// Serves the app's own pages ("kiln://localhost/...") from the embedded frontend assets.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto text = assets::find("config/frontend" + path);
    if (!text) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset %s", path.c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // Only .html, .js and .css get a specific type. Anything else is sent as octet-stream.
    const char* type = "application/octet-stream";
    if (path.ends_with(".html")) type = "text/html";
    else if (path.ends_with(".js")) type = "text/javascript";
    else if (path.ends_with(".css")) type = "text/css";
    // The memory stream reads the asset bytes in place and, with a null destroy function, frees
    // nothing.
    GObjectPtr<GInputStream> stream = adopt_gobject(
        g_memory_input_stream_new_from_data(text->data(), static_cast<gssize>(text->size()), nullptr));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(text->size()), type);
}

// Packs the channel names into a string-array GVariant, in the map's sorted key order.
GVariant* channel_names(const std::map<std::string, ChannelHandler>& channels) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& [name, handler] : channels) g_variant_builder_add(&builder, "s", name.c_str());
    return g_variant_builder_end(&builder);
}

}

// The ephemeral manager keeps nothing on disk. The persistent one keeps data and cache in folders
// named after the identifier.
GObjectPtr<WebKitWebContext> AppCore::create_context(bool ephemeral) {
    GObjectPtr<WebKitWebsiteDataManager> manager;
    if (ephemeral) {
        manager = adopt_gobject(webkit_website_data_manager_new_ephemeral());
    } else {
        auto data = app_folder(g_get_user_data_dir(), info.identifier, "webdata");
        auto cache = app_folder(g_get_user_cache_dir(), info.identifier, "webcache");
        manager = adopt_gobject(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                "base-cache-directory", cache.c_str(), nullptr));
    }
    auto context = adopt_gobject(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
    if (!ephemeral) {
        // Cookies persist in an SQLite file inside the same webdata folder.
        auto cookies = app_folder(g_get_user_data_dir(), info.identifier, "webdata/cookies.sqlite");
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    // The extension folder and the channel names are read when this context is built. Changing
    // webext_dir or channels afterwards does not reach a context that already exists.
    webkit_web_context_set_web_extensions_directory(context.get(), webext_dir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context.get(), channel_names(channels));
    // kiln pages are marked secure and CORS-enabled, so pages served from the scheme are treated
    // like HTTPS origins.
    webkit_web_context_register_uri_scheme(context.get(), "kiln", serve_asset, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "kiln");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kiln");
    // The unary plus turns the capture-free lambda into the plain function pointer G_CALLBACK
    // needs. `this` arrives as the user data.
    g_signal_connect(context.get(), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                         static_cast<AppCore*>(self)->on_download_started(download);
                     }),
                     this);
    return context;
}

// The first call for each kind creates its context and later calls reuse it. The returned pointer
// is borrowed from the slot, which keeps the reference.
WebKitWebContext* AppCore::web_context(bool ephemeral) {
    auto& slot = ephemeral ? ephemeral_ : persistent_;
    if (!slot) slot = create_context(ephemeral);
    return slot.get();
}

void AppCore::register_window(std::shared_ptr<WindowCore> window) {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(std::move(window));
}

void AppCore::forget_window(const WindowCore* window) {
    std::lock_guard lock(windows_mutex_);
    // Removes every entry holding that pointer. An unknown pointer leaves the list unchanged.
    std::erase_if(windows_, [&](const auto& entry) { return entry.get() == window; });
}

// Returns a copy, so callers can iterate and call back into the core without holding
// windows_mutex_.
std::vector<std::shared_ptr<WindowCore>> AppCore::window_list() const {
    std::lock_guard lock(windows_mutex_);
    return windows_;
}

std::shared_ptr<WindowCore> AppCore::find_window(WebKitWebView* view) const {
    std::lock_guard lock(windows_mutex_);
    for (const auto& window : windows_)
        if (window->view == view) return window;
    return nullptr;
}

// Plugins go first in registration order, then the application's hook. All of them get the same
// event by reference, so a change made by one is seen by those after it.
void AppCore::emit_window_event(Window window, WindowEvent& event) {
    for (auto& plugin : plugins) plugin->on_window_event(window, event);
    if (hooks.window_event) hooks.window_event(window, event);
}

// Same order as window events, with an App handle made from shared_from_this, which needs the core
// to be owned by a shared_ptr.
void AppCore::emit_run_event(RunEvent& event) {
    App app = handle();
    for (auto& plugin : plugins) plugin->on_run_event(app, event);
    if (hooks.run_event) hooks.run_event(app, event);
}

namespace {

// Null when the view has no attachment or its WindowCore has already been freed.
std::shared_ptr<WindowCore> window_of(WebKitWebView* view) {
    auto* weak = attached(view, kWindowCoreKey);
    return weak ? weak->lock() : nullptr;
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    auto window = window_of(view);
    // FALSE for a gone window or an unknown message name lets WebKit treat the message as
    // unhandled.
    return window && receive_page_message(window, message);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
    auto window = window_of(view);
    if (!window) return nullptr;
    NewWindowFeatures features;
    // Only a scripted open carries features; a link with a target never does.
    if (window->pending_features && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER)
        features = *window->pending_features;
    // Features are cleared on every create, used or not, so a stale window.open cannot shape a
    // later link's window.
    window->pending_features.reset();
    features.opener = view;
    // Returning null tells WebKit no new view was made, so without an on_new_window hook no window
    // opens.
    if (!window->options.on_new_window) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto created = window->options.on_new_window(uri ? uri : "", features);
    if (!created) return nullptr;
    // The created window's view becomes the new related view WebKit loads into.
    return GTK_WIDGET(created->webview());
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) trace_step("load-committed");
    if (event == WEBKIT_LOAD_FINISHED) trace_step("load-finished");
    auto window = window_of(view);
    // Only Started and Finished reach the hook. Committed and redirect events stop here after
    // tracing.
    if (!window || (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)) return;
    auto app = window->app.lock();
    if (!app || !app->hooks.page_load) return;
    const char* uri = webkit_web_view_get_uri(view);
    PageLoad load{event == WEBKIT_LOAD_STARTED ? PageLoad::Event::Started : PageLoad::Event::Finished, uri ? uri : ""};
    app->hooks.page_load(Window(window), load);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    auto window = window_of(view);
    if (!window) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && window->options.on_navigation) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The hook returning false ignores the navigation. TRUE tells WebKit the decision has been
        // made.
        if (!window->options.on_navigation(uri ? uri : "")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        auto* response = webkit_response_policy_decision_get_response(response_decision);
        // Responses that did not come over HTTP (the app's own pages, files) have no headers.
        auto* headers = webkit_uri_response_get_http_headers(response);
        const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
        // A case-insensitive prefix test on ten characters, so "attachment; filename=a.zip" and
        // "Attachment" both match.
        bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
        // A response that is an attachment, or whose MIME type WebKit cannot show, is turned into
        // a download instead of a page load.
        if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
    }
    // FALSE leaves the decision to WebKit's default handling.
    return FALSE;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    auto window = window_of(view);
    if (!window || !window->options.on_title_changed) return;
    const char* title = webkit_web_view_get_title(view);
    window->options.on_title_changed(Window(window), title ? title : "");
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    auto window = window_of(view);
    if (!window) return;
    auto app = window->app.lock();
    if (app && app->hooks.web_process_terminated) app->hooks.web_process_terminated(Window(window), reason);
}

}

// The weak pointer keeps the view from holding the WindowCore alive. Handlers get no user data
// because they find the window through this attachment.
void AppCore::attach_view(const std::shared_ptr<WindowCore>& window) {
    auto* view = window->view;
    attach(view, kWindowCoreKey, std::weak_ptr<WindowCore>(window));
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
    // The label also travels with the first hello; this covers pages created before it.
    send_label(window);
}

namespace {
// The engine reports a body that ended before its declared length as a success.
bool cut_short(WebKitDownload* download, const char* path) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    // A declared length of zero means unknown or empty, and no check is made.
    const guint64 declared = response ? webkit_uri_response_get_content_length(response) : 0;
    if (declared == 0) return false;
    // A decoded body has another length than the one declared for the wire.
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    // Any encoding except identity skips the check. For example, a gzip body of 1000 bytes on the
    // wire may decode to 4000.
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
    GStatBuf info;
    // A file that cannot be stat'ed counts as cut short. If 5000 bytes were declared and 3000 are
    // on disk, the result is true.
    return g_stat(path, &info) != 0 || static_cast<guint64>(info.st_size) < declared;
}
}

void AppCore::on_download_started(WebKitDownload* download) {
    auto* view = webkit_download_get_web_view(download);
    auto window = view ? window_of(view) : nullptr;
    // Without a download hook the download keeps WebKit's own behaviour.
    if (!window || !window->options.on_download) return;
    auto hook = window->options.on_download;
    Window handle(window);
    auto decide = [](WebKitDownload* download, const char* suggested, gpointer data) -> gboolean {
        auto* state = static_cast<std::pair<Window, DownloadHook>*>(data);
        auto* request = webkit_download_get_request(download);
        DownloadEvent event{DownloadEvent::Kind::Requested, webkit_uri_request_get_uri(request),
                            suggested ? suggested : ""};
        event.response = webkit_download_get_response(download);
        // A false answer marks the download refused before cancelling, so the finished handler
        // stays silent for it.
        if (!state->second(state->first, event)) {
            // The hook ended it itself: the cancellation the engine reports next is no news to it.
            g_object_set_data(G_OBJECT(download), "kiln-download-refused", GINT_TO_POINTER(1));
            webkit_download_cancel(download);
            return TRUE;
        }
        // Accepted but given no destination: it is cancelled without the refused mark, so the hook
        // still hears a Finished event.
        if (event.destination.empty()) {
            webkit_download_cancel(download);
            return TRUE;
        }
        // With overwrite off, an existing file at the destination makes the download fail rather
        // than be replaced.
        webkit_download_set_allow_overwrite(download, FALSE);
        // This engine version takes the destination as a file URI.
        GCharPtr uri(g_filename_to_uri(event.destination.c_str(), nullptr, nullptr));
        // g_filename_to_uri fails on relative paths, such as "out.bin", and the download is then
        // cancelled.
        if (!uri) {
            webkit_download_cancel(download);
            return TRUE;
        }
        webkit_download_set_destination(download, uri.get());
        return TRUE;
    };
    // The window and hook are stored on the download itself. Both handlers receive the address of
    // this stored pair.
    auto* state = &attach(download, ObjectKey<std::pair<Window, DownloadHook>>{"kiln-download"}, {handle, hook});
    g_signal_connect(download, "decide-destination", G_CALLBACK(+decide), state);
    auto finished = [](WebKitDownload* download, gpointer data) {
        auto* state = static_cast<std::pair<Window, DownloadHook>*>(data);
        // Refused downloads get no Finished event.
        if (g_object_get_data(G_OBJECT(download), "kiln-download-refused")) return;
        bool failed = g_object_get_data(G_OBJECT(download), "kiln-download-failed") != nullptr;
        const char* destination = webkit_download_get_destination(download);
        // Turns the destination URI back into a local path. When that fails, the event carries the
        // raw destination text.
        GCharPtr path(destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr);
        // A truncated file is deleted and reported as failed, even though WebKit reported success.
        if (!failed && path && cut_short(download, path.get())) {
            g_unlink(path.get());
            failed = true;
        }
        DownloadEvent event{DownloadEvent::Kind::Finished,
                            webkit_uri_request_get_uri(webkit_download_get_request(download)), "",
                            path ? path.get() : (destination ? destination : ""), !failed};
        state->second(state->first, event);
    };
    // Only records the failure. The finished handler reads this mark when it builds the event's
    // success flag.
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* download, GError*, gpointer) {
                         g_object_set_data(G_OBJECT(download), "kiln-download-failed", GINT_TO_POINTER(1));
                     }),
                     nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(+finished), state);
}

}
