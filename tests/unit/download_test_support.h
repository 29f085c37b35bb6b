#pragma once
// Small fixtures shared by the download tests.
#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/http/cookies.h"
#include "app/download/finished_toast.h"
#include "temp_folder.h"
#include "util/result.h"

namespace vorn::test {

// The page, as toasts see it: records every script, or refuses them all.
class RecordingWindow : public toast::ScriptTarget {
public:
    explicit RecordingWindow(bool reachable = true) : reachable_(reachable) {}
    Status evaluate_script(const std::string& script) override {
        std::lock_guard lock(mutex_);
        scripts_.push_back(script);
        if (!reachable_) return Err{"window is gone"};
        return success();
    }
    std::vector<std::string> scripts() const {
        std::lock_guard lock(mutex_);
        return scripts_;
    }

private:
    bool reachable_;
    mutable std::mutex mutex_;
    std::vector<std::string> scripts_;
};

// A cookie store with a fixed content: `for_url` answers the engine's own lookup (and records
// which addresses were asked for), `all` the full listing used for IP-address hosts.
class FakeCookieSource : public http::CookieSource {
public:
    std::optional<std::vector<http::Cookie>> for_url;
    std::optional<std::vector<http::Cookie>> all;

    void cookies_for_url(const http::RequestUrl& url, http::CookieCallback answer) override {
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(url.text());
        }
        answer(for_url);
    }
    void all_cookies(http::CookieCallback answer) override { answer(all); }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> asked_;
};

// Runs the calling thread's default main context until `done` holds, or `limit` passes: false
// when `done` never held. The loop wakes now and then, since a condition may be met on another
// thread (the server's) with no event for this loop.
template <typename Done>
bool run_until(Done done, std::chrono::milliseconds limit = std::chrono::minutes(4)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// `text` compressed whole in `format` (gzip, zlib or raw deflate), as a server would send it.
inline std::string compress(const std::string& text, GZlibCompressorFormat format) {
    auto* compressor = g_zlib_compressor_new(format, 9);
    std::string out(text.size() + 1024, '\0');
    gsize read = 0;
    gsize written = 0;
    g_converter_convert(G_CONVERTER(compressor), text.data(), text.size(), out.data(), out.size(),
                        G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    g_object_unref(compressor);
    out.resize(written);
    return out;
}
inline std::string gzip(const std::string& text) { return compress(text, G_ZLIB_COMPRESSOR_FORMAT_GZIP); }

inline http::Cookie cookie(std::string name, std::string value, std::optional<std::string> domain,
                           std::optional<std::string> path = std::nullopt, bool secure = false,
                           std::optional<int64_t> expires = std::nullopt) {
    return http::Cookie{std::move(name), std::move(value), std::move(domain), std::move(path), secure, expires};
}

}
