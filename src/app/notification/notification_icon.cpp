/*
 * Fetches the picture a page names for its notification and turns it into a small pixbuf,
 * answering the caller exactly once. load_notification_icon checks the address, arms a timeout and
 * starts fetch, which gets the web view's cookies, sends the GET and hands the answer to on_sent.
 * on_sent screens status and headers, read_more pulls the body in 64 KiB chunks on the main thread
 * until the stream ends, and decode_then_answer decodes on a worker and posts the picture back.
 * Every path ends in the shared Once::answer, whose cancellable also stops any read or request
 * still running.
 */
#include "app/notification/notification_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "app/http/cookies.h"
#include "app/http/client.h"
#include "app/http/request_url.h"
#include "app/http/webview_cookies.h"
#include "framework/main_thread.h"

namespace vorn::notification {

namespace {

// Size of each asynchronous body read and of each piece fed to the decoder. Reads may return fewer
// bytes than this, so the byte limit is checked after each append rather than by counting reads.
constexpr std::size_t kReadChunk = 64 * 1024;

// Pairs a media type with the GdkPixbuf loader name that decodes it.
struct ImageType {
    const char* content_type;
    const char* loader;
};

// Picture types a notification may carry, by the answer's Content-Type.
constexpr ImageType kImageTypes[] = {
    {"image/png", "png"},
    {"image/jpeg", "jpeg"},
    {"image/gif", "gif"},
    {"image/x-icon", "ico"},
    {"image/vnd.microsoft.icon", "ico"},
};

// Normalises a Content-Type before the lookup: parameters after the first ';' are dropped, all
// whitespace removed and letters lowered, so "Image/PNG; charset=x" becomes "image/png" and yields
// "png". Null for anything not in kImageTypes, which on_sent and decode_icon both treat as
// refusal.
const char* loader_for(const std::string& content_type) {
    std::string type = content_type.substr(0, content_type.find(';'));
    // The lambdas take unsigned char because std::isspace and std::tolower are undefined for
    // negative char values.
    type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& known : kImageTypes)
        if (type == known.content_type) return known.loader;
    return nullptr;
}

// Only these three exact spellings of the parsed host count as loopback.
bool is_loopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

// One fetch's answer: taken once on the main thread, by the fetch or by the timeout, which also
// ends the request.
struct Once {
    // The caller's callback; answer is the only place that calls it.
    std::function<void(GObjectPtr<GdkPixbuf>)> done;
    // The HTTP request and every body read use this same cancellable, so cancelling it in answer
    // stops whichever of them is still running.
    GObjectPtr<GCancellable> cancellable = adopt_gobject(g_cancellable_new());
    bool answered = false;

    void answer(GObjectPtr<GdkPixbuf> picture) {
        // The timeout, a failed read and a finished decode can all arrive; only the first reaches
        // done.
        if (answered) return;
        answered = true;
        // Cancelled before done runs, so a pending read or request ends with an error instead of
        // going on after the caller has its answer.
        g_cancellable_cancel(cancellable.get());
        done(std::move(picture));
    }
};

// Decoding waits for no one, so it runs on a worker.
void decode_then_answer(const kiln::App& app, const std::shared_ptr<Once>& once, std::string type, std::string bytes) {
    // The worker owns its copies of the type and bytes and holds the shared Once, so nothing on
    // the main thread has to outlive it; only the answer is posted back, keeping Once on the main
    // thread.
    auto spawned = app.spawn([once, type = std::move(type), bytes = std::move(bytes)] {
        auto picture = decode_icon(type, bytes);
        kiln::post_to_main([once, picture = std::move(picture)] { once->answer(picture); });
    });
    // If the pool does not take the task, the caller still gets an empty answer.
    if (!spawned) once->answer({});
}

// The body, read on the main thread in chunks up to the limit.
struct BodyRead {
    kiln::App app;
    GObjectPtr<GInputStream> stream;
    std::string type;
    // Shared with the timeout and the request.
    std::shared_ptr<Once> once;
    std::string bytes;
    // One reusable chunk that the pending read fills; it must stay alive until the read's callback
    // runs, which is why the pending read owns the whole BodyRead.
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kReadChunk);
};

// The BodyRead goes to the pending read through the user-data pointer and back into a unique_ptr
// in the callback, so it is freed on every exit and kept alive exactly while a read is
// outstanding; each successful read passes it on to the next call.
void read_more(std::unique_ptr<BodyRead> read) {
    // Taken first because argument evaluation order is unspecified: read.release() could run
    // before a read->... argument is evaluated.
    auto* raw = read.get();
    g_input_stream_read_async(
        raw->stream.get(), raw->buffer.get(), kReadChunk, G_PRIORITY_DEFAULT, raw->once->cancellable.get(),
        [](GObject* stream, GAsyncResult* result, gpointer data) {
            std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
            // Error details are discarded; any negative count, including one caused by
            // cancellation, becomes an empty answer.
            const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
            // Stops reading once the timeout has answered; the answer call is then a no-op.
            if (count < 0 || read->once->answered) return read->once->answer({});
            // A count of zero is the end of the stream: the collected bytes go to a worker to be
            // decoded.
            if (count == 0) return decode_then_answer(read->app, read->once, read->type, std::move(read->bytes));
            read->bytes.append(read->buffer.get(), static_cast<std::size_t>(count));
            // Checked after appending, so a body of exactly kMaxIconBytes passes and one byte more
            // is refused; this also bounds answers that declared no Content-Length.
            if (read->bytes.size() > kMaxIconBytes) return read->once->answer({});
            read_more(std::move(read));
        },
        read.release());
}

// Screens the answer before any body is read. It needs status 200, a supported Content-Type, no
// Content-Encoding other than identity, and, when a Content-Length is declared, one within
// kMaxIconBytes. Any other answer is refused unread.
void on_sent(const kiln::App& app, const std::shared_ptr<Once>& once, const http::Response& response,
             Result<GObjectPtr<GInputStream>> body) {
    if (!body || response.status() != 200) return once->answer({});
    auto* headers = soup_message_get_response_headers(response.message());
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    // Only a declared Content-Length can be checked here; other transfer encodings rely on the
    // limit in read_more.
    bool too_long = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
                    soup_message_headers_get_content_length(headers) > static_cast<goffset>(kMaxIconBytes);
    // An encoded body is not the raw picture bytes the loaders expect, so anything but identity is
    // refused even though the request asked for identity.
    bool encoded = encoding && g_ascii_strcasecmp(encoding, "identity") != 0;
    if (!type || !loader_for(type) || too_long || encoded) return once->answer({});
    // The header value belongs to the message, so it is copied into the std::string member.
    read_more(std::make_unique<BodyRead>(BodyRead{app, std::move(*body), type, once}));
}

// On the main thread, where the cookie store and the download session answer.
void fetch(const kiln::App& app, const kiln::Window& window, const http::RequestUrl& url,
           const std::shared_ptr<Once>& once) {
    // Without a shared client no request can be made, so the caller is answered empty at once.
    auto client = http::shared_client();
    if (!client) return once->answer({});
    // Held by a shared_ptr that the callback captures, so the cookie reader lives until the lookup
    // answers.
    auto cookies = std::make_shared<http::WebViewCookies>(window);
    http::cookie_header_for_url(
        *cookies, url, [app, client = *client, url, once, cookies](std::optional<std::string> cookie) {
            // The cookie lookup may finish after the timeout; then no request is sent.
            if (once->answered) return;
            // Accept names the supported picture types; identity encoding keeps the body as raw
            // bytes for the size checks.
            http::HeaderList headers{{"Accept", "image/png,image/jpeg,image/gif,image/x-icon;q=0.9"},
                                     {"Accept-Encoding", "identity"}};
            // An absent or empty cookie string sends no Cookie header at all.
            if (cookie && !cookie->empty()) headers.emplace_back("Cookie", *cookie);
            client.get(url, headers, once->cancellable.get(),
                       [app, once](http::Response response, Result<GObjectPtr<GInputStream>> body) {
                           on_sent(app, once, response, std::move(body));
                       });
        });
}

// size-prepared handler; refused points to decode_icon's local flag. A picture declaring 5000x100
// sets the flag, while 4096x4096 passes.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer refused) {
    if (width <= kMaxIconSide && height <= kMaxIconSide) return;
    *static_cast<bool*>(refused) = true;
    // A size of nothing makes the decoder stop before it allocates the picture.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}

// Parses the address and requires is_http; then the host must be one of the loopback spellings, or
// the address's ASCII origin must equal page_origin as a string, so both must use the same
// serialised form.
bool icon_address_allowed(const std::string& icon, const std::string& page_origin) {
    auto url = http::RequestUrl::parse(icon);
    if (!url || !url->is_http()) return false;
    return is_loopback(url->host()) || url->ascii_origin() == page_origin;
}

// Feeds the bytes to the loader for content_type, then scales so the longer side is at most
// kIconSize, keeping the aspect ratio, and adds an alpha channel. A loader error, a size refusal
// or a missing picture gives an empty result.
GObjectPtr<GdkPixbuf> decode_icon(const std::string& content_type, const std::string& bytes) {
    const char* format = loader_for(content_type);
    if (!format || bytes.empty()) return {};
    auto loader = adopt_gobject(gdk_pixbuf_loader_new_with_type(format, nullptr));
    if (!loader) return {};
    bool refused = false;
    // The handler writes into the local refused, so it is disconnected below before refused goes
    // out of scope.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &refused);
    // In pieces, so that a picture refused by its size stops being decoded.
    bool written = true;
    // Stops early on a write error or once size-prepared has refused the picture.
    for (std::size_t at = 0; at < bytes.size() && written && !refused; at += kReadChunk) {
        std::size_t count = std::min(kReadChunk, bytes.size() - at);
        written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at), count,
                                          nullptr);
    }
    // Close is still called after an early stop so the loader is finished; its result counts only
    // when every step before it succeeded.
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    g_signal_handlers_disconnect_by_data(loader.get(), &refused);
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!written || !closed || refused || !picture) return {};
    int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
    if (width <= 0 || height <= 0) return {};
    // Capped at 1, so small pictures are not enlarged: 512x256 gives 0.25 and becomes 128x64,
    // while 64x32 stays 64x32.
    double scale = std::min(1.0, static_cast<double>(kIconSize) / std::max(width, height));
    // Truncation can reach zero for thin pictures: 4096x1 scales by 128/4096 = 0.03125, so its
    // height becomes 0; std::max keeps each side at least one pixel.
    int to_width = std::max(1, static_cast<int>(width * scale)),
        to_height = std::max(1, static_cast<int>(height * scale));
    auto scaled = adopt_gobject(gdk_pixbuf_scale_simple(picture, to_width, to_height, GDK_INTERP_BILINEAR));
    if (!scaled) return {};
    // With FALSE no colour is made transparent; the result always has an alpha channel, whether or
    // not the scaled picture had one.
    return adopt_gobject(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
}

// The address is checked before anything starts, and the timeout is armed before the fetch, so a
// stalled cookie lookup, request, read or decode still ends after kIconTimeoutMs.
void load_notification_icon(const kiln::App& app, const kiln::Window& window, const std::string& page_origin,
                            const std::string& icon, std::function<void(GObjectPtr<GdkPixbuf>)> done) {
    // Shared by the timeout, the fetch callbacks and the decoder, and freed when the last of them
    // lets go.
    auto once = std::make_shared<Once>(Once{std::move(done)});
    if (icon.empty() || !icon_address_allowed(icon, page_origin)) return once->answer({});
    kiln::after_ms(kIconTimeoutMs, [once] { once->answer({}); });
    // icon_address_allowed has already shown that this parse succeeds, so the dereference has a
    // value.
    fetch(app, window, *http::RequestUrl::parse(icon), once);
}

}
