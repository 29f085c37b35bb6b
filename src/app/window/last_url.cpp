/*
 * Keeps the main window's web address across runs in a file under the app data folder.
 * save_last_url writes it, read_last_url reads it back for build_window, and both judge the text
 * through parse_web_address. A failed read is logged and treated like no address, so the
 * configured start address loads.
 */
#include "app/window/last_url.h"

#include <gio/gio.h>

#include <filesystem>

#include "app/common/page_url.h"
#include "app/common/window_labels.h"
#include "util/gobject_ptr.h"
#include "util/log.h"
#include "util/state_file.h"
#include "util/url.h"
#include "util/utf8.h"

namespace vorn::window {

namespace {
constexpr const char* file_name = "last-url.txt";

bool is_c0_or_space(char32_t c) { return c <= 0x20; }
}

std::optional<std::string> parse_web_address(std::string_view text) {
    // The size limit applies to the untrimmed text; a web scheme with an empty host is refused as
    // well.
    if (text.size() > kLastUrlLimit || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string candidate(trim(text, is_c0_or_space));
    auto parts = parse_url(candidate);
    if (!parts || !parts->is_web() || parts->host.empty()) return std::nullopt;
    return candidate;
}

std::optional<std::string> read_last_url(const kiln::App& app) {
    auto folder = app.app_data_dir();
    if (!folder) {
        log_line("Could not locate the last URL: " + folder.error());
        return std::nullopt;
    }
    auto path = std::filesystem::path(*folder) / file_name;
    auto text = read_state_file(path.string(), kLastUrlLimit);
    if (!text.ok()) {
        log_line("Could not read the last URL: " + text.error());
        return std::nullopt;
    }
    // A successful read with no text gives none without a log line.
    if (!*text) return std::nullopt;
    return parse_web_address(**text);
}

void save_last_url(const kiln::App& app) {
    auto window = app.get_window(common::window_label::main);
    if (!window) return;
    auto url = common::page_url(*window);
    if (!url) return;
    auto folder = app.app_data_dir();
    if (!folder) {
        log_line("Could not save the last URL: " + folder.error());
        return;
    }
    auto parts = parse_url(*url);
    // An address that is not on the web, such as a blank page, leaves the saved file untouched.
    if (!parts || !parts->is_web()) return;
    auto path = std::filesystem::path(*folder) / file_name;
    if (!parse_web_address(*url)) {
        // A page can make its address as long as it likes; the next start must not pay for it.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return;
    }
    std::error_code created;
    // The folder is created first because g_file_set_contents does not create parent directories.
    std::filesystem::create_directories(*folder, created);
    if (created) {
        log_line("Could not save the last URL: " + created.message());
        return;
    }
    GErrorSlot error;
    if (!g_file_set_contents(path.c_str(), url->data(), static_cast<gssize>(url->size()), error.out()))
        log_line(std::string("Could not save the last URL: ") + error.message());
}

}
