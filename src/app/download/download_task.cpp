/*
 * Runs one HTTP download on the GLib main loop: start_download checks the folder, file name, URL
 * and shared client, then hands everything to a Transfer. The Transfer looks up cookies, sends
 * each redirect hop, creates the output file from the final response, then alternates asynchronous
 * reads into a fixed buffer, decoding and pooled file writes until the body ends. An idle timer
 * cancels the shared GCancellable when no activity is recorded for the context's idle limit.
 * finish hands the outcome to done and clears it, so later callbacks see the transfer as over;
 * download_file wraps the same path in a blocking loop.
 */
#include "app/download/download_task.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "app/download/body_decoder.h"
#include "app/download/download_messages.h"
#include "app/download/file_names.h"
#include "app/http/client.h"
#include "app/download/output_file.h"
#include "app/download/redirects.h"
#include "app/download/request_headers.h"

namespace vorn::download {

namespace {
// Large enough that the per-call cost vanishes next to the copy; held once per download.
constexpr size_t kChunkSize = 256 * 1024;

// GLib refuses NUL bytes, which are valid UTF-8: the file creation refuses them with its own error.
bool is_utf8(std::string_view text) {
    // Validates the text in NUL-separated runs; the <= condition also checks the last run.
    // Example: "a\0b" checks "a", then "b", and stops once start reaches 4.
    for (size_t start = 0; start <= text.size();) {
        const size_t nul = std::min(text.find('\0', start), text.size());
        if (!g_utf8_validate_len(text.data() + start, nul - start, nullptr)) return false;
        start = nul + 1;
    }
    return true;
}

std::string duration_text(std::chrono::milliseconds limit) {
    const auto count = limit.count();
    // Uses the largest whole unit: 300000 gives "5 minutes", 90000 gives "90 seconds", 1500 gives
    // "1500 ms".
    if (count % 60000 == 0) return std::to_string(count / 60000) + (count == 60000 ? " minute" : " minutes");
    if (count % 1000 == 0) return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
    return std::to_string(count) + " ms";
}

// One download from its first request to its end, on the main thread. It is kept alive by the
// callback of whatever operation it is waiting for; the idle watch only looks at it.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    Transfer(DownloadFileArgs args, std::shared_ptr<DownloadContext> context, DownloadDone done, http::Client client,
             std::string folder, std::string output, http::RequestUrl url, std::optional<std::string> referrer)
        : args_(std::move(args)),
          context_(std::move(context)),
          done_(std::move(done)),
          client_(client),
          folder_(std::move(folder)),
          output_(std::move(output)),
          hop_(std::move(url)),
          referrer_(std::move(referrer)) {}

    // The timer holds only a raw pointer to this object, so its source is removed before the
    // object goes away.
    ~Transfer() { stop_idle_watch(); }

    void start() {
        touch();
        // The first watch waits the full limit; on_idle_check re-arms it for whatever time
        // remains.
        watch_idle(context_->idle_limit);
        send_hop();
    }

private:
    void toast(DownloadMessage kind) const {
        toast::show_toast(context_->window, get_download_message_with_lang(kind, args_.language));
    }

    void finish(Status status) {
        stop_idle_watch();
        // The client has not read a body that was read beneath it: it must not try to now.
        if (body_ && body_->reads_connection()) g_cancellable_cancel(cancellable_.get());
        body_.reset();
        response_.reset();
        // done_ is moved out and cleared before the call, so finished() is already true inside the
        // callback and a second finish calls nothing.
        auto done = std::move(done_);
        done_ = nullptr;
        if (done) done(std::move(status));
    }

    bool finished() const { return !done_; }

    void fail(DownloadMessage kind, std::string error) {
        toast(kind);
        finish(Err{std::move(error)});
    }

    // ---- the idle watch ----

    void watch_idle(std::chrono::milliseconds after) {
        // The raw this pointer is the timer's data and keeps nothing alive; idle_source_ stays 0
        // whenever no watch is pending.
        idle_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(after.count()), on_idle_check, this,
                                          nullptr);
    }

    void stop_idle_watch() {
        if (idle_source_) g_source_remove(std::exchange(idle_source_, 0));
    }

    void touch() { last_activity_ = g_get_monotonic_time(); }

    static gboolean on_idle_check(gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        self->idle_source_ = 0;
        // Microseconds to milliseconds. Example with a 5-minute limit: activity 2 minutes ago
        // re-arms the watch for 3 minutes instead of failing.
        const auto idle = std::chrono::milliseconds((g_get_monotonic_time() - self->last_activity_) / 1000);
        if (idle < self->context_->idle_limit) {
            self->watch_idle(self->context_->idle_limit - idle);
            return G_SOURCE_REMOVE;
        }
        // stalled_ makes the callbacks woken by this cancellation report the stall text rather
        // than a cancellation error.
        self->stalled_ = true;
        g_cancellable_cancel(self->cancellable_.get());
        // A cookie lookup cannot be cancelled; its late answer finds the transfer over.
        if (self->waiting_for_cookies_) self->fail(DownloadMessage::Failed, self->stall_text());
        return G_SOURCE_REMOVE;
    }

    std::string stall_text() const { return "the server sent nothing for " + duration_text(context_->idle_limit); }

    // ---- the requests ----

    void send_hop() {
        // Checked on every hop, so a redirect to a non-HTTP URL fails here as well.
        if (!hop_.is_http()) return fail(DownloadMessage::Failed, "Downloads require an HTTP(S) URL");
        waiting_for_cookies_ = true;
        http::cookie_header_for_url(context_->cookies, hop_,
                                    [self = shared_from_this()](std::optional<std::string> cookie) {
                                        self->waiting_for_cookies_ = false;
                                        // The lookup callback holds a strong reference; when the
                                        // transfer has already finished (it stalled while
                                        // waiting), the answer is dropped.
                                        if (!self->finished()) self->send_with(cookie);
                                    });
    }

    void send_with(const std::optional<std::string>& cookie) {
        const auto headers = build_download_headers(cookie, args_.user_agent, referrer_, hop_);
        // referrer_ becomes what sent_referer reads from these headers, so each redirect hop
        // builds on the previous request's referrer.
        referrer_ = sent_referer(headers);
        // Waiting in the session's queue for a connection is not the server's silence: the clock
        // runs again once the request goes out.
        stop_idle_watch();
        // The first callback holds only a weak reference and keeps nothing alive; each time it
        // runs it records activity and re-arms the watch stopped above.
        std::weak_ptr<Transfer> weak = weak_from_this();
        client_.get(
            hop_, headers, cancellable_.get(),
            [weak] {
                auto self = weak.lock();
                if (!self || self->finished()) return;
                self->touch();
                if (!self->idle_source_) self->watch_idle(self->context_->idle_limit);
            },
            [self = shared_from_this()](http::Response response, Result<GObjectPtr<GInputStream>> body) {
                self->on_response(std::move(response), std::move(body));
            });
    }

    void on_response(http::Response response, Result<GObjectPtr<GInputStream>> body) {
        // A response that arrives after the stall fired is reported as the stall, whatever it
        // carries.
        if (stalled_) return fail(DownloadMessage::Failed, stall_text());
        if (!body.ok()) return fail(DownloadMessage::Failed, body.error());
        touch();
        if (!idle_source_) watch_idle(context_->idle_limit);
        const auto location = response.location();
        if (is_redirect(response.status()) && location) {
            // redirects_ counts the hops already followed; at kMaxRedirects the download fails
            // instead of sending another request.
            if (redirects_ == kMaxRedirects) return fail(DownloadMessage::Failed, "Download exceeded 10 redirects");
            auto target = redirect_target(hop_, *location);
            if (!target.ok()) return fail(DownloadMessage::Failed, target.error());
            hop_ = std::move(target).value();
            ++redirects_;
            // The new hop goes through send_hop again, with its own cookie lookup and scheme
            // check.
            return send_hop();
        }
        if (auto refused = refused_status(response.status())) return fail(DownloadMessage::Failed, *refused);
        if (auto problem = unusable_response(response.message()))
            return fail(DownloadMessage::Failed, "Download failed: " + *problem);
        // The file is created only for a response that is neither a redirect nor refused, so such
        // requests leave nothing on disk.
        auto file = OutputFile::create_free(output_for(response), context_->running);
        if (!file.ok()) return fail(DownloadMessage::CannotSave, "Failed to create file: " + file.error());
        file_.emplace(std::move(file).value());
        body_.emplace(response.message(), std::move(body).value());
        response_.emplace(std::move(response));
        // Allocated only for a body that will be read, and reused for every chunk.
        buffer_ = std::make_unique<char[]>(kChunkSize);
        read_chunk();
    }

    // The name the server gives the file, when it gives a usable one, else the page's: the one
    // rule of both roads.
    std::string output_for(const http::Response& response) const {
        return folder_ + download_file_name(response.disposition_filename(), args_.filename);
    }

    // ---- the body ----

    void read_chunk() {
        g_input_stream_read_async(
            body_->source(), buffer_.get(), kChunkSize, G_PRIORITY_DEFAULT, cancellable_.get(),
            [](GObject* stream, GAsyncResult* result, gpointer data) {
                // The heap-allocated shared_ptr passed as user data keeps the transfer alive
                // during the read; the unique_ptr frees it on every path out of this callback.
                std::unique_ptr<std::shared_ptr<Transfer>> self(static_cast<std::shared_ptr<Transfer>*>(data));
                GErrorSlot error;
                const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, error.out());
                // A negative count is a read error, including the cancellation done by the idle
                // check, which network_failure reports as the stall.
                if (count < 0) return (*self)->network_failure((*self)->body_->error_text(error.get()));
                (*self)->on_chunk(static_cast<size_t>(count));
            },
            new std::shared_ptr<Transfer>(shared_from_this()));
    }

    // `count` raw bytes are in the buffer; none at the end of the source.
    void on_chunk(size_t count) {
        touch();
        // A zero count marks the end of the source: the decoder is finished rather than fed, and
        // at_end_ lets write_next end the body once the decoder is drained.
        if (count == 0) at_end_ = true;
        auto taken = count == 0 ? body_->finish() : body_->feed(std::string_view(buffer_.get(), count));
        if (!taken.ok()) return network_failure(taken.error());
        write_next();
    }

    // Writes what the decoder has ready, a piece at a time, then reads on or ends.
    void write_next() {
        // The decoder is drained first; only when it has nothing ready does the transfer end, read
        // on, or, when the decoder reports its end before the source does, finish the decoder as
        // if the source had ended.
        auto bytes = body_->next();
        if (!bytes.ok()) return network_failure(bytes.error());
        if (bytes->empty()) {
            if (at_end_) return end_of_body();
            if (body_->ended()) return on_chunk(0);
            return read_chunk();
        }
        // The bytes are in the transfer's buffer or decoder, untouched until the write is done; the
        // callback keeps the transfer alive.
        write_chunk_async(context_->spawn, file_->fd(), bytes->data(), bytes->size(),
                          [self = shared_from_this()](Status written) { self->on_written(std::move(written)); });
    }

    void on_written(Status written) {
        // A failed write is a failure to save, so the user sees CannotSave and the partial file is
        // discarded first.
        if (!written.ok()) {
            file_->remove_partial();
            return fail(DownloadMessage::CannotSave, "Failed to write chunk: " + written.error());
        }
        touch();
        write_next();
    }

    void end_of_body() {
        // The finished toast and success come only after the file is finished; a failure to finish
        // is handled like a failed write.
        if (auto finished = file_->finish(); !finished.ok()) {
            file_->remove_partial();
            return fail(DownloadMessage::CannotSave, "Failed to finish writing file: " + finished.error());
        }
        show_download_finished(context_->window, context_->last_download, file_->path(), args_.language);
        finish(success());
    }

    void network_failure(const std::string& message) {
        file_->remove_partial();
        // The network's fault: the caller is told, the user only when no page called.
        if (context_->toast_network_failures) toast(DownloadMessage::Failed);
        // When the idle check cancelled the read, the stall text replaces the read's cancellation
        // error.
        finish(Err{"Failed to get chunk: " + (stalled_ ? stall_text() : message)});
    }

    DownloadFileArgs args_;
    std::shared_ptr<DownloadContext> context_;
    DownloadDone done_;
    http::Client client_;
    std::string folder_;  // ends with "/"
    std::string output_;  // the page's name in the folder
    http::RequestUrl hop_;
    int redirects_ = 0;
    std::optional<std::string> referrer_;
    // One cancellable for the whole download: the idle check and finish cancel it, and every
    // request and read is given it.
    GObjectPtr<GCancellable> cancellable_ = adopt_gobject(g_cancellable_new());
    guint idle_source_ = 0;
    gint64 last_activity_ = 0;  // monotonic microseconds
    bool stalled_ = false;
    // True between the cookie lookup and its answer, the one wait that only the idle check can
    // end.
    bool waiting_for_cookies_ = false;
    std::optional<http::Response> response_;
    std::optional<BodyDecoder> body_;
    std::optional<OutputFile> file_;
    std::unique_ptr<char[]> buffer_;
    bool at_end_ = false;  // the body's source has ended
};

// The web view's current address is parsed when it can be; a missing or unparsable one leaves
// current empty. Whatever trusted_page_url returns becomes the first referrer.
std::optional<std::string> referrer_source(const DownloadFileArgs& args, DownloadContext& context) {
    std::optional<http::RequestUrl> current;
    if (auto address = context.current_address()) {
        if (auto parsed = http::RequestUrl::parse(*address); parsed.ok()) current = std::move(parsed).value();
    }
    auto trusted = trusted_page_url(args.page_url, current);
    if (!trusted) return std::nullopt;
    return trusted->text();
}
}

void start_download(DownloadFileArgs args, std::shared_ptr<DownloadContext> context, DownloadDone done) {
    // Failures before a Transfer exists call done directly; some show a toast, while a bad output
    // path or URL returns only the error.
    auto fail = [&](std::optional<DownloadMessage> kind, std::string error) {
        if (kind) toast::show_toast(context->window, get_download_message_with_lang(*kind, args.language));
        done(Err{std::move(error)});
    };
    // The start toast comes before any check, so an early failure toast follows it.
    toast::show_toast(context->window, get_download_message_with_lang(DownloadMessage::Start, args.language));
    auto folder = context->download_dir();
    if (!folder.ok()) return fail(DownloadMessage::CannotSave, folder.error());
    std::string directory = *folder;
    if (!directory.ends_with('/')) directory += '/';
    std::string output = directory + sanitize_download_filename(args.filename);
    // The whole output path, folder included, must be UTF-8 apart from NUL bytes.
    if (!is_utf8(output)) return fail(std::nullopt, "Invalid output path");
    auto url = http::RequestUrl::parse(args.url);
    if (!url.ok()) return fail(std::nullopt, "Invalid URL: " + url.error());
    auto referrer = referrer_source(args, *context);
    auto client = http::shared_client();
    if (!client.ok()) return fail(DownloadMessage::Failed, client.error());
    // From here the Transfer owns args, context and done; the callbacks of its pending operations
    // keep it alive after this function returns.
    auto transfer = std::make_shared<Transfer>(std::move(args), std::move(context), std::move(done), *client,
                                               std::move(directory), std::move(output), std::move(url).value(),
                                               std::move(referrer));
    transfer->start();
}

Status download_file(const DownloadFileArgs& args, DownloadContext& context) {
    std::optional<Status> outcome;
    // Not owned: the caller's context outlives the loop below.
    std::shared_ptr<DownloadContext> borrowed(&context, [](DownloadContext*) {});
    start_download(args, std::move(borrowed), [&outcome](Status status) { outcome = std::move(status); });
    while (!outcome) g_main_context_iteration(nullptr, TRUE);
    return std::move(*outcome);
}

}
