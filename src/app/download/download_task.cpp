#include "app/download/download_task.h"

#include <glib.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string_view>

#include "app/download/download_messages.h"
#include "app/download/file_names.h"
#include "app/download/http_client.h"
#include "app/download/output_file.h"
#include "app/download/redirects.h"
#include "app/download/request_headers.h"

namespace vorn::download {

namespace {
// Large enough that the per-call cost vanishes next to the copy; held once per download.
constexpr size_t kChunkSize = 256 * 1024;
// What the client says when a connection ends inside a body; used as well when the body ends
// short of the length its response declared.
constexpr std::string_view kCutShort = "Connection terminated unexpectedly";

// GLib refuses NUL bytes, which are valid UTF-8: the file creation refuses them with its own error.
bool is_utf8(std::string_view text) {
    for (size_t start = 0; start <= text.size();) {
        const size_t nul = std::min(text.find('\0', start), text.size());
        if (!g_utf8_validate_len(text.data() + start, nul - start, nullptr)) return false;
        start = nul + 1;
    }
    return true;
}

// One download from its first request to its end. It lives on the client's thread, kept alive by
// the callback of whatever operation it is waiting for.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    Transfer(DownloadFileArgs args, std::shared_ptr<DownloadContext> context, DownloadDone done, DownloadClient client,
             std::string folder, std::string output, Url url, std::optional<std::string> referrer)
        : args_(std::move(args)),
          context_(std::move(context)),
          done_(std::move(done)),
          client_(client),
          folder_(std::move(folder)),
          output_(std::move(output)),
          hop_(std::move(url)),
          referrer_(std::move(referrer)) {}

    // On the client's thread.
    void send_hop() {
        if (!hop_.is_http()) return fail(DownloadMessage::Failed, "Downloads require an HTTP(S) URL");
        const auto headers =
            build_download_headers(cookie_header_for_url(context_->cookies, hop_), args_.user_agent, referrer_, hop_);
        referrer_ = sent_referer(headers);
        client_.get(hop_, headers, [self = shared_from_this()](HttpResponse response, Result<GObjectPtr<GInputStream>> body) {
            self->on_response(std::move(response), std::move(body));
        });
    }

private:
    void toast(DownloadMessage kind) const {
        show_toast(context_->window, get_download_message_with_lang(kind, args_.language));
    }

    void finish(Status status) {
        // The session's objects end here, on its thread: the last reference to the transfer may
        // go on another one.
        body_.reset();
        response_.reset();
        auto done = std::move(done_);
        done_ = nullptr;
        if (done) done(std::move(status));
    }

    void fail(DownloadMessage kind, std::string error) {
        toast(kind);
        finish(Err{std::move(error)});
    }

    void on_response(HttpResponse response, Result<GObjectPtr<GInputStream>> body) {
        if (!body.ok()) return fail(DownloadMessage::Failed, body.error());
        const auto location = response.location();
        if (is_redirect(response.status()) && location) {
            if (redirects_ == kMaxRedirects) return fail(DownloadMessage::Failed, "Download exceeded 10 redirects");
            auto target = redirect_target(hop_, *location);
            if (!target.ok()) return fail(DownloadMessage::Failed, target.error());
            hop_ = std::move(target).value();
            ++redirects_;
            return send_hop();
        }
        if (response.status() < 200 || response.status() > 299)
            return fail(DownloadMessage::Failed, "Download failed with HTTP status " + response.status_display());
        auto file = OutputFile::create_free(output_for(response), context_->running);
        if (!file.ok()) return fail(DownloadMessage::CannotSave, "Failed to create file: " + file.error());
        file_.emplace(std::move(file).value());
        expected_ = response.declared_length();
        response_.emplace(std::move(response));
        body_ = std::move(body).value();
        buffer_ = std::make_unique<char[]>(kChunkSize);
        read_chunk();
    }

    // The name the server gives the file, when it gives a usable one, else the page's.
    std::string output_for(const HttpResponse& response) const {
        auto named = response.disposition_filename();
        if (!named || !is_utf8(*named) || named->find_first_not_of(" \t\r\n") == std::string::npos) return output_;
        return folder_ + sanitize_download_filename(*named);
    }

    void read_chunk() {
        g_input_stream_read_async(
            body_.get(), buffer_.get(), kChunkSize, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* stream, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Transfer>> self(static_cast<std::shared_ptr<Transfer>*>(data));
                GErrorSlot error;
                const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, error.out());
                if (count < 0) return (*self)->network_failure(error.message());
                (*self)->on_chunk(static_cast<size_t>(count));
            },
            new std::shared_ptr<Transfer>(shared_from_this()));
    }

    void on_chunk(size_t count) {
        if (count == 0) return end_of_body();
        received_ += count;
        if (auto written = file_->write_all(buffer_.get(), count); !written.ok()) {
            file_->remove_partial();
            return fail(DownloadMessage::CannotSave, "Failed to write chunk: " + written.error());
        }
        read_chunk();
    }

    // A body that ends before its declared length was cut off, however politely the connection closed.
    void end_of_body() {
        if (expected_ && received_ < *expected_) return network_failure(std::string(kCutShort));
        if (auto finished = file_->finish(); !finished.ok()) {
            file_->remove_partial();
            return fail(DownloadMessage::CannotSave, "Failed to finish writing file: " + finished.error());
        }
        show_download_finished(context_->window, context_->last_download, file_->path(), args_.language);
        finish(success());
    }

    void network_failure(const std::string& message) {
        file_->remove_partial();
        finish(Err{"Failed to get chunk: " + message});  // the network's fault: no toast
    }

    DownloadFileArgs args_;
    std::shared_ptr<DownloadContext> context_;
    DownloadDone done_;
    DownloadClient client_;
    std::string folder_;  // ends with "/"
    std::string output_;  // the page's name in the folder
    Url hop_;
    int redirects_ = 0;
    std::optional<std::string> referrer_;
    std::optional<HttpResponse> response_;
    GObjectPtr<GInputStream> body_;
    std::optional<OutputFile> file_;
    std::unique_ptr<char[]> buffer_;
    uint64_t received_ = 0;
    std::optional<uint64_t> expected_;
};

std::optional<std::string> referrer_source(const DownloadFileArgs& args, DownloadContext& context) {
    std::optional<Url> current;
    if (auto address = context.current_address()) {
        if (auto parsed = Url::parse(*address); parsed.ok()) current = std::move(parsed).value();
    }
    auto trusted = trusted_page_url(args.page_url, current);
    if (!trusted) return std::nullopt;
    return trusted->text();
}
}

void start_download(DownloadFileArgs args, std::shared_ptr<DownloadContext> context, DownloadDone done) {
    auto fail = [&](std::optional<DownloadMessage> kind, std::string error) {
        if (kind) show_toast(context->window, get_download_message_with_lang(*kind, args.language));
        done(Err{std::move(error)});
    };
    show_toast(context->window, get_download_message_with_lang(DownloadMessage::Start, args.language));
    auto folder = context->download_dir();
    if (!folder.ok()) return fail(DownloadMessage::CannotSave, folder.error());
    std::string directory = *folder;
    if (!directory.ends_with('/')) directory += '/';
    std::string output = directory + sanitize_download_filename(args.filename);
    if (!is_utf8(output)) return fail(std::nullopt, "Invalid output path");
    auto url = Url::parse(args.url);
    if (!url.ok()) return fail(std::nullopt, "Invalid URL: " + url.error());
    auto referrer = referrer_source(args, *context);
    auto client = download_client();
    if (!client.ok()) return fail(DownloadMessage::Failed, client.error());
    auto transfer = std::make_shared<Transfer>(std::move(args), std::move(context), std::move(done), *client,
                                               std::move(directory), std::move(output), std::move(url).value(),
                                               std::move(referrer));
    client->post([transfer = std::move(transfer)] { transfer->send_hop(); });
}

Status download_file(const DownloadFileArgs& args, DownloadContext& context) {
    std::promise<Status> outcome;
    auto result = outcome.get_future();
    // Not owned: the caller's context outlives the wait.
    std::shared_ptr<DownloadContext> borrowed(&context, [](DownloadContext*) {});
    start_download(args, std::move(borrowed), [&outcome](Status status) { outcome.set_value(std::move(status)); });
    return result.get();
}

}
