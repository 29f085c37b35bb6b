#include "app/download/download_task.h"

#include <glib.h>

#include <algorithm>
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

// GLib refuses NUL bytes, which are valid UTF-8: the file creation refuses them with its own error.
bool is_utf8(std::string_view text) {
    for (size_t start = 0; start <= text.size();) {
        const size_t nul = std::min(text.find('\0', start), text.size());
        if (!g_utf8_validate_len(text.data() + start, nul - start, nullptr)) return false;
        start = nul + 1;
    }
    return true;
}

struct Task {
    const DownloadFileArgs& args;
    DownloadContext& context;

    void toast(DownloadMessage kind) const {
        show_toast(context.window, get_download_message_with_lang(kind, args.language));
    }

    Err<std::string> fail(DownloadMessage kind, std::string error) const {
        toast(kind);
        return Err{std::move(error)};
    }

    std::optional<std::string> referrer_source() const {
        std::optional<Url> current;
        if (auto address = context.current_address()) {
            if (auto parsed = Url::parse(*address); parsed.ok()) current = std::move(parsed).value();
        }
        auto trusted = trusted_page_url(args.page_url, current);
        if (!trusted) return std::nullopt;
        return trusted->text();
    }

    Status save_body(HttpResponse& response, OutputFile& file) const {
        auto buffer = std::make_unique<char[]>(kChunkSize);
        for (;;) {
            auto count = response.read(buffer.get(), kChunkSize);
            if (!count.ok()) {
                file.remove_partial();
                return Err{"Failed to get chunk: " + count.error()};  // the network's fault: no toast
            }
            if (*count == 0) break;
            if (auto written = file.write_all(buffer.get(), *count); !written.ok()) {
                file.remove_partial();
                return fail(DownloadMessage::CannotSave, "Failed to write chunk: " + written.error());
            }
        }
        if (auto finished = file.finish(); !finished.ok()) {
            file.remove_partial();
            return fail(DownloadMessage::CannotSave, "Failed to finish writing file: " + finished.error());
        }
        return success();
    }

    Status run() const {
        toast(DownloadMessage::Start);
        auto folder = context.download_dir();
        if (!folder.ok()) return fail(DownloadMessage::CannotSave, folder.error());
        std::string output = *folder;
        if (!output.ends_with('/')) output += '/';
        output += sanitize_download_filename(args.filename);
        if (!is_utf8(output))
            return Err{"Invalid output path"};
        auto url = Url::parse(args.url);
        if (!url.ok()) return Err{"Invalid URL: " + url.error()};
        const auto referrer = referrer_source();
        auto client = download_client();
        if (!client.ok()) return fail(DownloadMessage::Failed, client.error());
        auto response = fetch_following_redirects(*client, *url, context.cookies, args.user_agent, referrer);
        if (!response.ok()) return fail(DownloadMessage::Failed, response.error());
        if (response->status() < 200 || response->status() > 299)
            return fail(DownloadMessage::Failed, "Download failed with HTTP status " + response->status_display());
        auto file = OutputFile::create_free(output);
        if (!file.ok()) return fail(DownloadMessage::CannotSave, "Failed to create file: " + file.error());
        if (auto saved = save_body(*response, *file); !saved.ok()) return saved;
        show_download_finished(context.window, context.last_download, file->path(), args.language);
        return success();
    }
};
}

Status download_file(const DownloadFileArgs& args, DownloadContext& context) { return Task{args, context}.run(); }

}
