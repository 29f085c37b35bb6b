#include "platform/extensions/local_storage.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/extensions/extension_files.h"
#include "platform/extensions/json_text.h"
#include "util/gobject_ptr.h"
#include "util/json/tree.h"
#include "util/log.h"

namespace vorn::platform::extensions {

using nlohmann::json;

namespace {

bool missing(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// The members of `store` named by `keys`, taken out, to put back if the change cannot be kept.
using Taken = std::vector<std::pair<std::string, std::optional<json>>>;

void put_back(json& store, Taken& taken) {
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        if (it->second) store[it->first] = std::move(*it->second);
        else store.erase(it->first);
    }
}

}

Result<json> LocalStorage::load() const {
    if (!path_ || missing(*path_)) return json::object();
    TRY(text, read_regular_file(*path_));
    auto parsed = vorn::json::parse_tree(*text);
    if (!parsed) return Err{parsed.error().to_string()};
    if (!parsed->is_object()) return Err{std::string("it is not a JSON object")};
    return std::move(*parsed);
}

Result<json*> LocalStorage::items() {
    if (unreadable_) return Err{*unreadable_};
    if (items_) return &*items_;
    auto loaded = load();
    if (!loaded) {
        // Kept as it is: a file this side cannot read may still hold the extension's data.
        log_line("Cannot read the extension storage " + *path_ + ": " + loaded.error() +
                 "; the file is kept and no changes are written to it");
        unreadable_ = "the stored items cannot be read (" + loaded.error() + "); the file is kept as it is";
        return Err{*unreadable_};
    }
    items_ = std::move(*loaded);
    return &*items_;
}

Result<json> LocalStorage::get(const json& keys) {
    TRY(store, items());
    const json& all = **store;
    if (keys.is_null()) return all;
    json found = json::object();
    auto copy = [&](const std::string& key) {
        if (auto it = all.find(key); it != all.end()) found[key] = *it;
    };
    if (keys.is_string()) {
        copy(keys.get<std::string>());
    } else if (keys.is_array()) {
        for (const auto& key : keys)
            if (key.is_string()) copy(key.get<std::string>());
    } else if (keys.is_object()) {
        for (const auto& [key, fallback] : keys.items()) {
            auto it = all.find(key);
            found[key] = it != all.end() ? *it : fallback;
        }
    }
    return found;
}

Status LocalStorage::set(const json& entries) {
    if (!entries.is_object()) return Err{std::string("storage.local.set takes an object")};
    TRY(store, items());
    json& all = **store;
    Taken taken;
    for (const auto& [key, value] : entries.items()) {
        auto it = all.find(key);
        taken.emplace_back(key, it == all.end() ? std::nullopt : std::optional<json>(std::move(*it)));
        all[key] = value;
    }
    std::string text = dump_text(all);
    Status kept = text.size() > kQuota
                      ? Status(Err{"the items would take " + std::to_string(text.size()) +
                                   " bytes, more than the quota of " + std::to_string(kQuota) + " bytes"})
                      : save(text);
    if (!kept) put_back(all, taken);
    return kept;
}

Status LocalStorage::remove(const json& keys) {
    TRY(store, items());
    json& all = **store;
    Taken taken;
    auto take = [&](const std::string& key) {
        auto it = all.find(key);
        if (it == all.end()) return;
        taken.emplace_back(key, std::move(*it));
        all.erase(it);
    };
    if (keys.is_string()) take(keys.get<std::string>());
    else if (keys.is_array())
        for (const auto& key : keys)
            if (key.is_string()) take(key.get<std::string>());
    Status kept = save(dump_text(all));
    if (!kept) put_back(all, taken);
    return kept;
}

Status LocalStorage::clear() {
    TRY(store, items());
    json before = std::exchange(**store, json::object());
    Status kept = save("{}");
    if (!kept) **store = std::move(before);
    return kept;
}

Status LocalStorage::save(const std::string& text) {
    if (!path_) return success();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(*path_).parent_path(), error);
    if (error) return Err{error.message()};
    // Written aside and renamed, so a crash never leaves half a file.
    GErrorSlot failure;
    if (!g_file_set_contents_full(path_->c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, failure.out()))
        return Err{std::string(failure.message())};
    return success();
}

}
