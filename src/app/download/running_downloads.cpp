/*
 * Keeps a mutex-guarded set of taken destination names and a set of final-to-partial file pairs;
 * reserve picks a free name, the locked helpers update both sets, and remove_all deletes partial
 * files and flags closing.
 */
#include "app/download/running_downloads.h"

#include "app/download/file_names.h"
#include "app/download/output_file.h"

namespace vorn::download {

bool RunningDownloads::taken(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return names_.contains(path);
}

std::string RunningDownloads::reserve(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (closing_) return {};
    // A candidate counts as taken when another download reserved it or it already exists on disk;
    // picking and inserting under one lock keeps two reserves from getting the same name.
    auto free = check_file_or_append(path, [this](const std::string& candidate) {
        return names_.contains(candidate) || path_is_taken(candidate);
    });
    names_.insert(free);
    return free;
}

void RunningDownloads::release(const std::string& path) {
    std::lock_guard lock(mutex_);
    names_.erase(path);
}

void RunningDownloads::add_files_locked(const std::string& final_path, const std::string& temporary_path) {
    names_.insert(final_path);
    files_.emplace(final_path, temporary_path);
}

void RunningDownloads::remove_files_locked(const std::string& final_path) {
    names_.erase(final_path);
    for (auto it = files_.begin(); it != files_.end();) {
        it = it->first == final_path ? files_.erase(it) : std::next(it);
    }
}

void RunningDownloads::rename_files_locked(const std::string& from, const std::string& to) {
    if (from == to) return;
    names_.erase(from);
    names_.insert(to);
    // Moved entries are gathered apart and merged after the loop, so a re-keyed pair is never met
    // again by the same iteration.
    std::set<std::pair<std::string, std::string>> renamed;
    for (auto it = files_.begin(); it != files_.end();) {
        if (it->first != from) {
            ++it;
            continue;
        }
        renamed.emplace(to, it->second);
        it = files_.erase(it);
    }
    files_.merge(renamed);
}

void RunningDownloads::remove_all() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& file : files_) remove_partial_file(file.second, journal_.get());
    files_.clear();
}

}
