#include "app/download/native_download.h"
#include "app/common/window_labels.h"
#include "app/download/window_scripts.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/download/running_downloads.h"
#include "app/download/download_dir.h"
#include "app/download/download_messages.h"
#include "app/download/file_names.h"
#include "app/download/last_download.h"
#include "app/download/output_file.h"
#include "app/download/toast.h"
#include "app/http/client.h"
#include "app/state/multi_window_state.h"
#include "util/gobject_ptr.h"
#include "util/log.h"
#include "util/url.h"

namespace vorn::download {

namespace {

// Where each running download of one window goes, by address. One address may be downloading
// more than once at a time: every download keeps its own entry, and a finish takes the entry
// whose destination it reports, so no download ever claims another one's file.
class DownloadRegistry {
public:
    void insert(const std::string& url, std::shared_ptr<EnginePartial> files) {
        std::lock_guard lock(mutex_);
        entries_.emplace(url, std::move(files));
    }

    std::shared_ptr<EnginePartial> take(const std::string& url, const std::string& reported) {
        std::lock_guard lock(mutex_);
        auto [first, last] = entries_.equal_range(url);
        if (first == last) return nullptr;
        auto match = first;
        for (auto it = first; it != last; ++it) {
            if (it->second->destination() == reported) {
                match = it;
                break;
            }
        }
        auto files = std::move(match->second);
        entries_.erase(match);
        return files;
    }

private:
    std::mutex mutex_;
    std::multimap<std::string, std::shared_ptr<EnginePartial>> entries_;
};

std::optional<kiln::Window> live_window(const kiln::App& app, const std::string& label) {
    auto window = app.get_window(label);
    if (!window || window->destroyed()) return std::nullopt;
    return window;
}

std::string environment_message(DownloadMessage kind) { return get_download_message_with_lang(kind, std::nullopt); }

std::string valid_text(const std::string& bytes) {
    GCharPtr text(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return text.get();
}

// The last segment of a hierarchical address's path, as written; nothing for addresses such as
// data: and blob: whose path is opaque.
std::optional<std::string> last_path_segment(const std::string& url) {
    auto parsed = parse_url(url);
    if (!parsed) return std::nullopt;
    const std::string& path = parsed->path;
    if (!path.starts_with('/')) return std::nullopt;
    std::string segment = path.substr(path.rfind('/') + 1);
    if (segment.empty()) return std::nullopt;
    return segment;
}

// Without a name from the page the engine names a data: download after the tail of the address
// itself, perhaps with an extension for its type ("png;base64,iVBO....png"): no file name, and
// for a large one longer than the file system allows.
bool named_after_data_address(const std::string& url, const std::string& suggestion) {
    if (g_ascii_strncasecmp(url.c_str(), "data:", 5) != 0) return false;
    const std::string tail = url.substr(url.rfind('/') + 1);
    if (tail.empty()) return false;
    GCharPtr decoded(g_uri_unescape_string(tail.c_str(), nullptr));
    return suggestion.starts_with(tail) || (decoded && suggestion.starts_with(decoded.get()));
}

std::string proposed_name(const kiln::DownloadEvent& event) {
    const auto& suggestion = event.suggested_filename;
    if (!suggestion.empty() && !named_after_data_address(event.url, suggestion)) return valid_text(suggestion);
    return last_path_segment(event.url).value_or("download");
}

// The server's name is read from the response as the command's road reads it, not from the
// engine's suggestion, which the engine has already changed by rules of its own; so one header
// gives one name on both roads. Without a usable one, the name the page would have given.
std::string download_name(const kiln::DownloadEvent& event) {
    auto* headers = event.response ? webkit_uri_response_get_http_headers(event.response) : nullptr;
    auto served = headers ? http::engine_disposition_filename(headers) : std::nullopt;
    if (!served) return download_file_name(std::nullopt, proposed_name(event));
    return download_file_name(served, last_path_segment(event.url).value_or("download"));
}

class NativeDownloads {
public:
    explicit NativeDownloads(kiln::App app) : app_(std::move(app)) {}

    bool operator()(const kiln::Window& window, kiln::DownloadEvent& event) {
        if (event.kind == kiln::DownloadEvent::Kind::Requested) return requested(window, event);
        finished(window, event);
        return true;
    }

private:
    Result<std::string> download_dir() const {
        auto state = app_.try_state<state::MultiWindowState>();
        return get_download_dir(state ? std::optional(state->app_config.download_dir) : std::nullopt);
    }

    bool requested(const kiln::Window& window, kiln::DownloadEvent& event) {
        auto folder = download_dir();
        if (!folder.ok()) {
            log_line("Failed to resolve download dir: " + folder.error());
            if (auto target = live_window(app_, window.label())) {
                WindowScripts scripts(*target);
                show_toast(scripts, environment_message(DownloadMessage::CannotSave));
            }
            return false;
        }
        std::string directory = *folder;
        if (!directory.ends_with('/')) directory += '/';
        const std::string name = download_name(event);
        if (!g_utf8_validate((directory + name).data(), static_cast<gssize>(directory.size() + name.size()), nullptr)) {
            log_line("Download destination is not valid UTF-8");
            return false;
        }
        auto running = app_.try_state<RunningDownloads>();
        const auto destination = running ? running->reserve(directory + name) : check_file_or_append(directory + name);
        if (destination.empty()) return false;  // the application is closing
        // The engine writes beside a marker of this process's, never under the final name.
        auto files = EnginePartial::create(destination, running.get());
        if (!files.ok()) {
            if (running) running->release(destination);
            log_line("Failed to create download file: " + files.error());
            if (auto target = live_window(app_, window.label())) {
                WindowScripts scripts(*target);
                show_toast(scripts, environment_message(DownloadMessage::CannotSave));
            }
            return false;
        }
        auto shared = std::make_shared<EnginePartial>(std::move(files).value());
        event.destination = shared->destination();
        registry_->insert(event.url, std::move(shared));
        return true;
    }

    void finished(const kiln::Window& window, const kiln::DownloadEvent& event) {
        auto running = app_.try_state<RunningDownloads>();
        auto files = registry_->take(event.url, event.destination);
        std::optional<std::string> destination;
        bool success = event.success;
        if (files && success) {
            auto published = files->publish(running.get());
            if (published.ok()) destination = std::move(published).value();
            else log_line("Failed to finish download: " + published.error());
            success = published.ok();
        } else if (files) {
            files->remove(running.get());
        } else if (success && !event.destination.empty()) {
            destination = event.destination;
        }
        auto target = live_window(app_, window.label());
        if (!target) target = live_window(app_, common::window_label::main);
        if (!target) return;
        WindowScripts scripts(*target);
        if (!success) {
            show_toast(scripts, environment_message(DownloadMessage::Failed));
            return;
        }
        auto last = app_.try_state<LastDownload>();
        show_download_finished(scripts, last.get(), destination, std::nullopt);
    }

    kiln::App app_;
    std::shared_ptr<DownloadRegistry> registry_ = std::make_shared<DownloadRegistry>();
};

}

kiln::DownloadHook handle_native_download(kiln::App app) {
    return [downloads = NativeDownloads(std::move(app))](kiln::Window window, kiln::DownloadEvent& event) mutable {
        return downloads(window, event);
    };
}

}
