#include "platform/extensions/local_storage.h"

#include <glib.h>

#include <filesystem>

#include "platform/extensions/extension_files.h"
#include "platform/extensions/json_text.h"
#include "util/gobject_ptr.h"

namespace vorn::platform::extensions {

using nlohmann::json;

json& LocalStorage::items() {
    if (items_) return *items_;
    items_ = json::object();
    // A missing, unreadable or odd file (a pipe, a huge one) starts empty.
    if (auto text = path_ ? read_regular_file(*path_) : Result<std::string>(Err{std::string()})) {
        auto parsed = json::parse(*text, nullptr, false);
        if (parsed.is_object()) items_ = std::move(parsed);
    }
    return *items_;
}

json LocalStorage::get(const json& keys) {
    auto& all = items();
    if (keys.is_null()) return all;
    json found = json::object();
    if (keys.is_string()) {
        if (all.contains(keys.get<std::string>())) found[keys.get<std::string>()] = all[keys.get<std::string>()];
    } else if (keys.is_array()) {
        for (const auto& key : keys)
            if (key.is_string() && all.contains(key.get<std::string>())) found[key.get<std::string>()] = all[key.get<std::string>()];
    } else if (keys.is_object()) {
        for (const auto& [key, fallback] : keys.items()) found[key] = all.contains(key) ? all[key] : fallback;
    }
    return found;
}

Status LocalStorage::set(const json& entries) {
    if (!entries.is_object()) return Err{std::string("storage.local.set takes an object")};
    auto& all = items();
    for (const auto& [key, value] : entries.items()) all[key] = value;
    return save();
}

Status LocalStorage::remove(const json& keys) {
    auto& all = items();
    if (keys.is_string()) all.erase(keys.get<std::string>());
    else if (keys.is_array())
        for (const auto& key : keys)
            if (key.is_string()) all.erase(key.get<std::string>());
    return save();
}

Status LocalStorage::clear() {
    items() = json::object();
    return save();
}

Status LocalStorage::save() {
    if (!path_) return success();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(*path_).parent_path(), error);
    if (error) return Err{error.message()};
    std::string text = dump_text(*items_);
    // Written aside and renamed, so a crash never leaves half a file.
    GErrorSlot failure;
    if (!g_file_set_contents_full(path_->c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, failure.out()))
        return Err{std::string(failure.message())};
    return success();
}

}
