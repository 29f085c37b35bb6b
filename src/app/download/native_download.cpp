#include "app/download/native_download.h"
#include "app/common/window_labels.h"
#include "app/toast/window_scripts.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/download/running_downloads.h"
#include "app/download/body_decoder.h"
#include "app/download/download_command.h"
#include "app/download/download_dir.h"
#include "app/download/download_messages.h"
#include "app/download/file_names.h"
#include "app/download/last_download.h"
#include "app/download/output_file.h"
#include "app/download/finished_toast.h"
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

bool is_http_address(const char* uri) {
    return uri && (g_ascii_strncasecmp(uri, "http://", 7) == 0 || g_ascii_strncasecmp(uri, "https://", 8) == 0);
}

SoupMessageHeaders* http_headers_of(WebKitURIResponse* response) {
    if (!response || !is_http_address(webkit_uri_response_get_uri(response))) return nullptr;
    return webkit_uri_response_get_http_headers(response);
}

// What the command's road refuses of a response is refused here too, with its words, before the
// engine saves anything: its status and headers are in when the destination is decided.
std::optional<std::string> refused_response(WebKitURIResponse* response) {
    auto* headers = http_headers_of(response);
    if (!headers) return std::nullopt;
    if (auto refused = refused_status(webkit_uri_response_get_status_code(response))) return refused;
    if (auto conflict = conflicting_lengths(headers)) return "Download failed: " + *conflict;
    return std::nullopt;
}

// The coding the engine undoes itself before it writes: the program never sees the coded stream,
// so it cannot tell a whole one from one cut short. Nothing for a body saved as it came.
std::optional<std::string> engine_decoded_coding(WebKitURIResponse* response) {
    auto* headers = http_headers_of(response);
    const char* list = headers ? soup_message_headers_get_list(headers, "Content-Encoding") : nullptr;
    if (!list) return std::nullopt;
    std::string coding = list;
    coding.erase(0, coding.find_first_not_of(" \t"));
    coding.erase(coding.find_last_not_of(" \t") + 1);
    if (coding.empty() || g_ascii_strcasecmp(coding.c_str(), "identity") == 0) return std::nullopt;
    return coding;
}

std::optional<std::string> request_header(WebKitURIRequest* request, const char* name) {
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    if (!value) return std::nullopt;
    return std::string(value);
}

bool is_get(WebKitURIRequest* request) {
    const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr;
    return !method || g_ascii_strcasecmp(method, "GET") == 0;
}

// The server's name is read from the response as the command's road reads it, not from the
// engine's suggestion, which the engine has already changed by rules of its own; so one header
// gives one name on both roads. Without a usable one, the name the page would have given.
std::optional<std::string> served_name(const kiln::DownloadEvent& event) {
    auto* headers = event.response ? webkit_uri_response_get_http_headers(event.response) : nullptr;
    return headers ? http::engine_disposition_filename(headers) : std::nullopt;
}

// The name the page would have given: the engine's suggestion is its reading of the server's name,
// so with a server name it is the address's last segment instead.
std::string page_name(const kiln::DownloadEvent& event, bool server_named) {
    if (!server_named) return proposed_name(event);
    return last_path_segment(event.url).value_or("download");
}

std::string download_name(const kiln::DownloadEvent& event) {
    auto served = served_name(event);
    return download_file_name(served, page_name(event, served.has_value()));
}

class NativeDownloads {
public:
    NativeDownloads(kiln::App app, std::chrono::milliseconds idle_limit)
        : app_(std::move(app)), idle_limit_(idle_limit) {}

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

    void toast_failure(const kiln::Window& window, DownloadMessage kind) const {
        if (auto target = live_window(app_, window.label())) {
            toast::WindowScripts scripts(*target);
            toast::show_toast(scripts, environment_message(kind));
        }
    }

    bool requested(const kiln::Window& window, kiln::DownloadEvent& event) {
        if (auto refused = refused_response(event.response)) {
            log_line(*refused);
            toast_failure(window, DownloadMessage::Failed);
            return false;
        }
        if (auto coding = engine_decoded_coding(event.response)) {
            if (!is_get(event.request)) {
                log_line("Download failed: a body in Content-Encoding " + *coding +
                         " that cannot be asked for again cannot be checked for being whole");
                toast_failure(window, DownloadMessage::Failed);
                return false;
            }
            hand_over(window, event);
            return false;
        }
        return save_here(window, event);
    }

    // The download task asks for it again itself and checks every member of the coded stream.
    // It goes under the same name rule into the same folder, with the window's cookies and the
    // referrer and user agent the engine sent.
    void hand_over(const kiln::Window& window, const kiln::DownloadEvent& event) const {
        const char* answered = webkit_uri_response_get_uri(event.response);
        DownloadFileParams params;
        params.url = answered ? answered : event.url;
        params.filename = page_name(event, served_name(event).has_value());
        params.page_url = request_header(event.request, "Referer");
        params.user_agent = request_header(event.request, "User-Agent");
        if (!params.user_agent) {
            auto* settings = webkit_web_view_get_settings(window.webview());
            const char* agent = settings ? webkit_settings_get_user_agent(settings) : nullptr;
            if (agent) params.user_agent = std::string(agent);
        }
        start_download_file(
            window, app_, params,
            [](Status outcome) {
                if (!outcome.ok()) log_line(outcome.error());
            },
            NetworkFailures::Toasted);
    }

    bool save_here(const kiln::Window& window, kiln::DownloadEvent& event) {
        auto folder = download_dir();
        if (!folder.ok()) {
            log_line("Failed to resolve download dir: " + folder.error());
            toast_failure(window, DownloadMessage::CannotSave);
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
            toast_failure(window, DownloadMessage::CannotSave);
            return false;
        }
        auto shared = std::make_shared<EnginePartial>(std::move(files).value());
        event.destination = shared->destination();
        event.idle_limit = idle_limit_;
        registry_->insert(event.url, std::move(shared));
        return true;
    }

    void finished(const kiln::Window& window, const kiln::DownloadEvent& event) {
        auto running = app_.try_state<RunningDownloads>();
        auto files = registry_->take(event.url, event.destination);
        std::optional<std::string> destination;
        bool success = event.success;
        // A stalled server, or a network process that died: the engine itself reports neither.
        if (event.stalled)
            log_line("Download failed: nothing arrived for " + std::to_string(idle_limit_.count()) + " ms");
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
        toast::WindowScripts scripts(*target);
        if (!success) {
            toast::show_toast(scripts, environment_message(DownloadMessage::Failed));
            return;
        }
        auto last = app_.try_state<LastDownload>();
        show_download_finished(scripts, last.get(), destination, std::nullopt);
    }

    kiln::App app_;
    std::chrono::milliseconds idle_limit_;
    std::shared_ptr<DownloadRegistry> registry_ = std::make_shared<DownloadRegistry>();
};

}

kiln::DownloadHook handle_native_download(kiln::App app, std::chrono::milliseconds idle_limit) {
    return [downloads = NativeDownloads(std::move(app), idle_limit)](
               kiln::Window window, kiln::DownloadEvent& event) mutable { return downloads(window, event); };
}

}
