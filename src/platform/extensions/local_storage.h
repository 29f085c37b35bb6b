#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/result.h"

// storage.local of one extension: a JSON object kept in a file, or only in memory.
namespace vorn::platform::extensions {

class LocalStorage {
public:
    // In memory only when `path` is absent.
    explicit LocalStorage(std::optional<std::string> path = std::nullopt) : path_(std::move(path)) {}

    // `keys` as storage.local.get takes it: null for all, a key, a list of keys, or an object of
    // defaults.
    nlohmann::json get(const nlohmann::json& keys);
    Status set(const nlohmann::json& items);
    Status remove(const nlohmann::json& keys);
    Status clear();

private:
    nlohmann::json& items();
    Status save();
    std::optional<std::string> path_;
    std::optional<nlohmann::json> items_;
};

}
