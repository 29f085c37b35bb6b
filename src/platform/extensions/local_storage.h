#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

// storage.local of one extension: a JSON object kept in a file, or only in memory.
namespace vorn::platform::extensions {

// Queues work on the application's pool; an error when it cannot.
using StorageSpawner = std::function<Status(std::function<void()>)>;

// Main thread only. A change takes effect at once (a `get` after it sees it); its file is
// written on the pool, changes that come while a write is under way going into the next one, so
// that the newest state is written last. `done` runs on the main loop once a state holding the
// change is in the file, or with the error when a write fails: every change not yet in the file
// is then undone and fails with it.
class LocalStorage : public std::enable_shared_from_this<LocalStorage> {
public:
    // Bytes of JSON text one extension's items may take: what `set` may fill, well below the
    // largest file that is read back.
    static constexpr std::size_t kQuota = 10u << 20;
    using Done = std::function<void(Status)>;

    // In memory only when `path` is absent. Without `spawn` the file is read and written at once.
    static std::shared_ptr<LocalStorage> create(std::optional<std::string> path = std::nullopt,
                                                StorageSpawner spawn = {});

    // Runs `then` once the file has been read on the pool (at once when it has, or when there is
    // no pool); the calls below read it at once when it has not.
    void when_loaded(std::function<void()> then);

    // `keys` as storage.local.get takes it: null for all, a key, a list of keys, or an object of
    // defaults. Every call fails, and the file is left as it is, when the file cannot be read.
    Result<nlohmann::json> get(const nlohmann::json& keys);
    // Fails at once, changing nothing, when the items would take more than kQuota.
    void set(const nlohmann::json& items, Done done);
    void remove(const nlohmann::json& keys, Done done);
    void clear(Done done);

    // One stored item: its value and its member text ("key":value), shared with the writes.
    struct Item {
        std::shared_ptr<const nlohmann::json> value;
        std::shared_ptr<const std::string> text;
    };
    using Items = std::map<std::string, Item>;

private:
    LocalStorage(std::optional<std::string> path, StorageSpawner spawn)
        : path_(std::move(path)), spawn_(std::move(spawn)) {}
    Result<Items*> items();
    void adopt(Result<Items> read);
    void changed(Done done);
    void write_next();
    void written(std::uint64_t version, Items state, const Status& outcome);
    std::optional<std::string> path_;
    StorageSpawner spawn_;
    std::optional<Items> items_;
    std::size_t size_ = 2;  // bytes of the items' JSON text
    Items written_;         // what the file holds
    std::uint64_t version_ = 0, written_version_ = 0;
    bool writing_ = false;
    bool loading_ = false;
    std::vector<std::function<void()>> waiting_load_;
    std::vector<std::pair<std::uint64_t, Done>> waiting_;
    std::optional<std::string> unreadable_;  // why the file was refused; it is never written then
};

}
