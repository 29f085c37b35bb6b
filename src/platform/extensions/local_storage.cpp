/*
 * Keeps an extension's storage.local items as a map from each key to a shared parsed value and its
 * prepared member text, loading the file lazily and writing it back atomically. The file is read
 * on the pool through when_loaded, or synchronously inside items(), and adopt records the result
 * either as items or as a reason that refuses every later call. set, remove and clear change the
 * map at once, keep size_ equal to the object's JSON length, and call changed, which raises
 * version_ and queues the callback. write_next sends one snapshot at a time to the pool; written
 * then either completes callbacks up to that version or restores written_ and fails them all.
 */
#include "platform/extensions/local_storage.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>

#include "framework/main_thread.h"
#include "platform/extensions/extension_files.h"
#include "platform/extensions/json_text.h"
#include "util/gobject_ptr.h"
#include "util/json/tree.h"
#include "util/log.h"

namespace vorn::platform::extensions {

using nlohmann::json;

namespace {

// True only when nothing exists at the path; a dangling link or a permission error counts as
// present, so reading is attempted and fails instead of yielding empty storage.
bool missing(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

LocalStorage::Item item(const std::string& key, json value) {
    // Built once per item, so writes and the quota count reuse it: key "a" with value 1 gives
    // "a":1, five bytes.
    auto text = std::make_shared<const std::string>(dump_text(json(key)) + ":" + dump_text(value));
    return {std::make_shared<const json>(std::move(value)), std::move(text)};
}

// The bytes of the object text of `items`: braces, members and the commas between them.
std::size_t text_size(const LocalStorage::Items& items) {
    // Two braces plus one comma between neighbouring members: texts of 5 and 7 bytes give 2 + 1 +
    // 12 = 15; no items give 2, for "{}".
    std::size_t size = 2 + (items.empty() ? 0 : items.size() - 1);
    for (const auto& [key, entry] : items) size += entry.text->size();
    return size;
}

std::string object_text(const LocalStorage::Items& items) {
    std::string text = "{";
    text.reserve(text_size(items));
    for (const auto& [key, entry] : items) {
        if (text.size() > 1) text += ',';
        text += *entry.text;
    }
    return text + "}";
}

// Written aside and renamed, so a crash never leaves half a file.
Status save(const std::string& path, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return Err{error.message()};
    GErrorSlot failure;
    // The consistent flag writes to a temporary file and renames it over the target; 0600 makes
    // the new file readable and writable by its owner only.
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, failure.out()))
        return Err{std::string(failure.message())};
    return success();
}

// The stored items of the file at `path`; none when there is no file.
Result<LocalStorage::Items> read_items(const std::string& path) {
    // Only an absent file means empty storage; any other failure below becomes an error that adopt
    // turns into a refused store.
    if (missing(path)) return LocalStorage::Items{};
    // Every value is checked; this only keeps a failed allocation on this side of the thread.
    try {
        TRY(text, read_regular_file(path));
        auto parsed = vorn::json::parse_tree(*text);
        if (!parsed) return Err{parsed.error().to_string()};
        if (!parsed->is_object()) return Err{std::string("it is not a JSON object")};
        LocalStorage::Items read;
        for (auto& [key, value] : parsed->items()) read.emplace(key, item(key, std::move(value)));
        return read;
    } catch (const std::exception& error) {
        return Err{std::string(error.what())};
    }
}

Status save_items(const std::string& path, const LocalStorage::Items& items) {
    // Every value is checked; this only keeps a failed allocation on this side of the thread.
    try {
        return save(path, object_text(items));
    } catch (const std::exception& error) {
        return Err{std::string(error.what())};
    }
}

// Runs main-loop work of a storage whose answers build values: nothing it throws leaves the loop.
void guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        log_line(std::string("An extension storage answer failed: ") + error.what());
    }
}

}

std::shared_ptr<LocalStorage> LocalStorage::create(std::optional<std::string> path, StorageSpawner spawn) {
    return std::shared_ptr<LocalStorage>(new LocalStorage(std::move(path), std::move(spawn)));
}

void LocalStorage::when_loaded(std::function<void()> then) {
    // Runs at once when there is nothing to wait for: items already present, the file already
    // refused, no file, or no pool to read on.
    if (items_ || unreadable_ || !path_ || !spawn_) return then();
    waiting_load_.push_back(std::move(then));
    if (loading_) return;
    loading_ = true;
    std::weak_ptr<LocalStorage> weak = weak_from_this();
    // Holds the storage only weakly, so dropping it while the read is on the pool discards the
    // result and never runs the queued callbacks.
    auto finish = [weak](std::optional<Result<Items>> read) {
        auto storage = weak.lock();
        if (!storage) return;
        storage->loading_ = false;
        // Without a read (the pool refused it), the calls read the file themselves.
        if (read) storage->adopt(std::move(*read));
        for (auto& next : std::exchange(storage->waiting_load_, {})) next();
    };
    auto work = [finish, path = *path_] {
        // The capture initializer runs read_items on the pool thread, so only its finished result
        // crosses to the main loop.
        kiln::post_to_main([finish, read = read_items(path)]() mutable { guarded([&] { finish(std::move(read)); }); });
    };
    // A refused spawn still answers from the main loop, so `then` never runs inside this call.
    if (!spawn_(std::move(work))) kiln::post_to_main([finish] { guarded([&] { finish(std::nullopt); }); });
}

void LocalStorage::adopt(Result<Items> read) {
    // A synchronous read by items() may have finished first; a later result from the pool is then
    // dropped.
    if (items_ || unreadable_) return;
    if (!read) {
        // Kept as it is: a file this side cannot read may still hold the extension's data.
        log_line("Cannot read the extension storage " + *path_ + ": " + read.error() +
                 "; the file is kept and no changes are written to it");
        unreadable_ = "the stored items cannot be read (" + read.error() + "); the file is kept as it is";
        return;
    }
    // The file's contents are also the last written state, which a failed write rolls back to.
    written_ = *read;
    size_ = text_size(*read);
    items_ = std::move(*read);
}

Result<LocalStorage::Items*> LocalStorage::items() {
    // Before the pool's read arrives, or without a pool, the file is read synchronously here; a
    // storage with no path starts empty.
    if (!items_ && !unreadable_) adopt(path_ ? read_items(*path_) : Items{});
    if (unreadable_) return Err{*unreadable_};
    return &*items_;
}

Result<json> LocalStorage::get(const json& keys) {
    TRY(store, items());
    const Items& all = **store;
    json found = json::object();
    if (keys.is_null()) {
        for (const auto& [key, entry] : all) found[key] = *entry.value;
        return found;
    }
    auto copy = [&](const std::string& key) {
        if (auto it = all.find(key); it != all.end()) found[key] = *it->second.value;
    };
    if (keys.is_string()) {
        copy(keys.get<std::string>());
    } else if (keys.is_array()) {
        for (const auto& key : keys)
            if (key.is_string()) copy(key.get<std::string>());
    } else if (keys.is_object()) {
        // Each key of the object appears in the result: stored {"a":1} with keys {"a":0,"b":2}
        // gives {"a":1,"b":2}.
        for (const auto& [key, fallback] : keys.items()) {
            auto it = all.find(key);
            found[key] = it != all.end() ? *it->second.value : fallback;
        }
    }
    return found;
}

void LocalStorage::set(const json& entries, Done done) {
    if (!entries.is_object()) return done(Err{std::string("storage.local.set takes an object")});
    auto store = items();
    if (!store) return done(Err{store.error()});
    Items& all = **store;
    // Only the new members are made into text: the quota is counted without the whole object.
    std::vector<std::pair<std::string, Item>> made;
    // The total of member texts is size_ minus the braces and commas: two items with 12 bytes of
    // text have size_ 15, which gives texts 12.
    std::size_t members = all.size(), texts = size_ - 2 - (all.empty() ? 0 : all.size() - 1);
    for (const auto& [key, value] : entries.items()) {
        made.emplace_back(key, item(key, value));
        auto old = all.find(key);
        // A replaced key keeps the member count but swaps its old text length for the new one.
        if (old == all.end()) ++members;
        else texts -= old->second.text->size();
        texts += made.back().second.text->size();
    }
    // Adding a 7-byte member to one 5-byte member gives texts 12 and members 2, so size is 2 + 12
    // + 1 = 15.
    std::size_t size = 2 + texts + (members == 0 ? 0 : members - 1);
    // Checked before anything is inserted, so a refused set leaves both the map and size_ as they
    // were.
    if (size > kQuota)
        return done(Err{"the items would take " + std::to_string(size) + " bytes, more than the quota of " +
                        std::to_string(kQuota) + " bytes"});
    for (auto& [key, entry] : made) all.insert_or_assign(key, std::move(entry));
    size_ = size;
    changed(std::move(done));
}

void LocalStorage::remove(const json& keys, Done done) {
    auto store = items();
    if (!store) return done(Err{store.error()});
    Items& all = **store;
    if (keys.is_string()) all.erase(keys.get<std::string>());
    else if (keys.is_array())
        for (const auto& key : keys)
            if (key.is_string()) all.erase(key.get<std::string>());
    size_ = text_size(all);
    changed(std::move(done));
}

void LocalStorage::clear(Done done) {
    auto store = items();
    if (!store) return done(Err{store.error()});
    (*store)->clear();
    // An empty object is "{}", two bytes.
    size_ = 2;
    changed(std::move(done));
}

void LocalStorage::changed(Done done) {
    // A storage with no file has nothing to write, so the change succeeds immediately.
    if (!path_) return done(success());
    // Each change gets a higher version, and its callback waits until a write covering that
    // version succeeds.
    waiting_.emplace_back(++version_, std::move(done));
    write_next();
}

void LocalStorage::write_next() {
    // One write at a time: changes made during a write are picked up when written calls this
    // again.
    if (writing_ || written_version_ == version_ || !items_) return;
    writing_ = true;
    std::uint64_t version = version_;
    Items state = *items_;  // shares the values and texts; only the map is copied
    // Without a pool the save runs synchronously, and written is called inside this call.
    if (!spawn_) return written(version, state, save_items(*path_, state));
    std::weak_ptr<LocalStorage> weak = weak_from_this();
    auto work = [weak, version, state, path = *path_]() mutable {
        Status outcome = save_items(path, state);
        kiln::post_to_main([weak, version, state = std::move(state), outcome]() mutable {
            if (auto storage = weak.lock()) guarded([&] { storage->written(version, std::move(state), outcome); });
        });
    };
    if (auto queued = spawn_(std::move(work)); !queued) {
        // Answered from the loop, as a write would be, never from inside the call.
        kiln::post_to_main([weak, version, state, error = queued.error()]() mutable {
            if (auto storage = weak.lock()) guarded([&] { storage->written(version, std::move(state), Err{error}); });
        });
    }
}

void LocalStorage::written(std::uint64_t version, Items state, const Status& outcome) {
    writing_ = false;
    std::vector<Done> finished;
    if (outcome) {
        written_ = std::move(state);
        written_version_ = version;
        // Callbacks for versions up to the one just written are completed; later ones wait for the
        // next write.
        std::erase_if(waiting_, [&](auto& entry) {
            if (entry.first > version) return false;
            finished.push_back(std::move(entry.second));
            return true;
        });
        for (auto& done : finished) done(success());
        return write_next();
    }
    // What the file holds is what stands: every change since then fails, and is undone.
    items_ = written_;
    size_ = text_size(written_);
    // Marks the restored state as current, so write_next does not write it again until a new
    // change arrives.
    written_version_ = version_;
    for (auto& entry : std::exchange(waiting_, {})) finished.push_back(std::move(entry.second));
    for (auto& done : finished) done(Err{outcome.error()});
}

}
