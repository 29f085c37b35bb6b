#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/result.h"

// storage.local of one extension: a JSON object kept in a file, or only in memory.
namespace vorn::platform::extensions {

class LocalStorage {
public:
    // Bytes of JSON text one extension's items may take: what `set` may fill, well below the
    // largest file that is read back.
    static constexpr std::size_t kQuota = 10u << 20;

    // In memory only when `path` is absent.
    explicit LocalStorage(std::optional<std::string> path = std::nullopt) : path_(std::move(path)) {}

    // `keys` as storage.local.get takes it: null for all, a key, a list of keys, or an object of
    // defaults. Every call fails, and the file is left as it is, when the file cannot be read.
    Result<nlohmann::json> get(const nlohmann::json& keys);
    // Fails, changing nothing, when the items would take more than kQuota.
    Status set(const nlohmann::json& items);
    Status remove(const nlohmann::json& keys);
    Status clear();

private:
    Result<nlohmann::json*> items();
    Result<nlohmann::json> load() const;
    Status save(const std::string& text);
    std::optional<std::string> path_;
    std::optional<nlohmann::json> items_;
    std::optional<std::string> unreadable_;  // why the file was refused; it is never written then
};

}
