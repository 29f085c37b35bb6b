/*
 * Loads an unpacked extension from a folder. It reads and parses manifest.json, reads the default
 * locale's messages and checks that every content-script file can be read, refusing the extension
 * on the first failure. read does this on the calling thread; read_later runs it on the app's task
 * pool and reports back through done with either the extension or an error message. Every file is
 * read through read_inside, relative to the folder.
 */
#include "platform/extensions/web_extension.h"

#include <glib.h>

#include <exception>
#include <filesystem>
#include <optional>

#include "framework/main_thread.h"
#include "platform/extensions/extension_files.h"
#include "util/gobject_ptr.h"
#include "util/json/tree.h"

namespace vorn::platform::extensions {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A locale must be a single path component, so it cannot reach outside _locales: "en_US" passes,
// while "../x" and "a/b" fail.
bool plain_component(const std::string& value) {
    return !value.empty() && value != "." && value != ".." && value.find_first_of("/\\") == std::string::npos;
}

// A missing messages file gives no messages; one that is there must read as an object.
Result<json> read_messages(const fs::path& folder, const std::optional<std::string>& locale) {
    json messages = json::object();
    // No locale, or an unusable one, gives empty messages instead of an error.
    if (!locale || !plain_component(*locale)) return messages;
    std::string path = "_locales/" + *locale + "/messages.json";
    std::error_code missing;
    // symlink_status with an error_code reports a missing file without throwing; a dangling link
    // still counts as present and goes on to read_inside.
    if (!fs::exists(fs::symlink_status(folder / path, missing))) return messages;
    auto text = read_inside(folder.string(), path);
    if (!text) return Err{"Cannot read " + path + ": " + text.error()};
    auto parsed = vorn::json::parse_tree(*text);
    if (!parsed) return Err{"Cannot read " + path + ": " + parsed.error().to_string()};
    if (!parsed->is_object()) return Err{"Cannot read " + path + ": it is not a JSON object"};
    for (auto& [key, value] : parsed->items()) {
        // Only entries with a text message count.
        if (!value.is_object() || !value.contains("message") || !value["message"].is_string()) continue;
        // Keys are lowercased, and of keys that differ only in case the first one read wins.
        GCharPtr lower(g_ascii_strdown(key.c_str(), -1));
        if (!messages.contains(lower.get())) messages[lower.get()] = std::move(value);
    }
    return messages;
}

}

Result<std::shared_ptr<WebExtension>> WebExtension::read(const std::string& folder) {
    TRY(text, read_inside(folder, "manifest.json"));
    auto value = vorn::json::parse_tree(*text);
    if (!value) return Err{"The manifest is not valid JSON: " + value.error().to_string()};
    TRY(manifest, parse_manifest(*value));
    auto extension = std::make_shared<WebExtension>();
    extension->folder_ = folder;
    extension->manifest_ = std::move(*manifest);
    // Read after the manifest because default_locale comes from it.
    TRY(messages, read_messages(folder, extension->manifest_.default_locale));
    extension->messages_ = std::move(*messages);
    // Each js and css path is read in full only to prove it is readable; the contents are dropped.
    for (const auto& script : extension->manifest_.content_scripts) {
        for (const auto& list : {script.js, script.css})
            for (const auto& path : list)
                if (auto file = extension->resource(path); !file)
                    return Err{"Cannot read " + path + ": " + file.error()};
    }
    return extension;
}

void WebExtension::read_later(const kiln::App& app, const std::string& folder,
                              std::function<void(std::shared_ptr<WebExtension>, std::string)> done) {
    // Read on the pool, so that a slow or stuck file never holds up the windows.
    using Outcome = Result<std::shared_ptr<WebExtension>>;
    // Converts the result into done's two-argument form, where an empty message means success.
    auto finished = [done](Outcome outcome) {
        if (outcome) done(*outcome, "");
        else done(nullptr, outcome.error());
    };
    auto queued = app.run_task<Outcome>(
        [folder]() -> Outcome {
            // Every value is checked; this only keeps a fault in the reader on this side of the thread.
            try {
                return read(folder);
            } catch (const std::exception& error) {
                return Err{std::string(error.what())};
            }
        },
        finished);
    // If the task cannot be queued, done is still called, posted to the main thread with the
    // queueing error, so the caller hears back either way.
    if (!queued) kiln::post_to_main([done = std::move(done), error = queued.error()] { done(nullptr, error); });
}

std::vector<MatchPattern> WebExtension::all_requested_match_patterns() const {
    std::vector<MatchPattern> all = manifest_.host_permissions;
    for (const auto& script : manifest_.content_scripts)
        for (const auto& pattern : script.matches)
            if (std::find(all.begin(), all.end(), pattern) == all.end()) all.push_back(pattern);
    return all;
}

Result<std::string> WebExtension::resource(const std::string& path) const {
    // Links are resolved first: nothing outside the folder is reachable, through ".." or a link.
    return read_inside(folder_, path);
}

}
