#include "framework/engine_download.h"

#include <glib/gstdio.h>

#include <utility>

#include "util/gobject_data.h"
#include "util/gobject_ptr.h"

namespace vorn::kiln {

namespace {

struct FollowedDownload {
    FollowedDownload(WebKitDownload* download, Window window, DownloadHook hook)
        : download(download), window(std::move(window)), hook(std::move(hook)) {}
    FollowedDownload(FollowedDownload&& other) noexcept
        : download(other.download),
          window(std::move(other.window)),
          hook(std::move(other.hook)),
          idle_source(std::exchange(other.idle_source, 0)) {}
    FollowedDownload& operator=(FollowedDownload&&) = delete;
    ~FollowedDownload() {
        if (idle_source) g_source_remove(idle_source);
    }

    WebKitDownload* download;  // not owned: this is attached to it
    Window window;
    DownloadHook hook;
    // Held while the hook waits for the outcome: the engine lets go of a download whose network
    // process died without a word, and the idle watch must still find it.
    GObjectPtr<WebKitDownload> unreported;
    std::chrono::milliseconds idle_limit{0};
    gint64 last_activity = 0;  // monotonic microseconds
    guint idle_source = 0;
    bool reported = false;  // the hook refused it or has its Finished event
    bool failed = false;    // the engine said so
};

constexpr ObjectKey<FollowedDownload> kFollowedKey{"kiln-download"};

std::string request_uri(WebKitDownload* download) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    return uri ? uri : "";
}

// The engine reports a body that ended before its declared length as a success. Only a body the
// engine did not decode can be held against the length declared for the wire.
bool length_differs(WebKitDownload* download, const char* path) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 declared = response ? webkit_uri_response_get_content_length(response) : 0;
    if (declared == 0) return false;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
    GStatBuf info;
    return g_stat(path, &info) != 0 || static_cast<guint64>(info.st_size) != declared;
}

void report(FollowedDownload& state, bool success, bool stalled) {
    if (state.reported) return;
    state.reported = true;
    if (state.idle_source) g_source_remove(std::exchange(state.idle_source, 0));
    // Keeps the download, and with it `state`, until the hook has returned.
    auto held = std::move(state.unreported);
    WebKitDownload* download = state.download;
    const char* destination = webkit_download_get_destination(download);
    GCharPtr path(destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr);
    if (success && path && length_differs(download, path.get())) {
        g_unlink(path.get());
        success = false;
    }
    DownloadEvent event{DownloadEvent::Kind::Finished, request_uri(download), "",
                        path ? path.get() : (destination ? destination : ""), success};
    event.stalled = stalled;
    state.hook(state.window, event);
}

gboolean on_idle_check(gpointer data) {
    auto* state = static_cast<FollowedDownload*>(data);
    state->idle_source = 0;
    const auto idle = std::chrono::milliseconds((g_get_monotonic_time() - state->last_activity) / 1000);
    if (idle < state->idle_limit) {
        state->idle_source = g_timeout_add(static_cast<guint>((state->idle_limit - idle).count()), on_idle_check, state);
        return G_SOURCE_REMOVE;
    }
    auto download = retain_gobject(state->download);
    report(*state, false, true);
    // What the engine reports of the cancellation is no news to the hook any more.
    webkit_download_cancel(download.get());
    return G_SOURCE_REMOVE;
}

gboolean on_decide(WebKitDownload* download, const char* suggested, gpointer) {
    auto* state = attached(download, kFollowedKey);
    if (!state) return FALSE;
    DownloadEvent event{DownloadEvent::Kind::Requested, request_uri(download), suggested ? suggested : ""};
    event.request = webkit_download_get_request(download);
    event.response = webkit_download_get_response(download);
    const bool accepted = state->hook(state->window, event);
    if (!accepted) {
        // The hook ended it itself: the cancellation the engine reports next is no news to it.
        state->reported = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    // This engine version takes the destination as a file URI.
    GCharPtr uri(event.destination.empty() ? nullptr : g_filename_to_uri(event.destination.c_str(), nullptr, nullptr));
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    state->unreported = retain_gobject(download);
    if (event.idle_limit.count() > 0) {
        state->idle_limit = event.idle_limit;
        state->last_activity = g_get_monotonic_time();
        state->idle_source = g_timeout_add(static_cast<guint>(event.idle_limit.count()), on_idle_check, state);
    }
    return TRUE;
}

}

void follow_download(WebKitDownload* download, Window window, DownloadHook hook) {
    attach(download, kFollowedKey, FollowedDownload(download, std::move(window), std::move(hook)));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide), nullptr);
    g_signal_connect(download, "received-data", G_CALLBACK(+[](WebKitDownload* download, guint64, gpointer) {
                         if (auto* state = attached(download, kFollowedKey))
                             state->last_activity = g_get_monotonic_time();
                     }),
                     nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* download, GError*, gpointer) {
                         if (auto* state = attached(download, kFollowedKey)) state->failed = true;
                     }),
                     nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* download, gpointer) {
                         if (auto* state = attached(download, kFollowedKey)) report(*state, !state->failed, false);
                     }),
                     nullptr);
}

}
