#pragma once
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/download/partial_journal.h"

namespace vorn::download {

// The destinations of the downloads running in this process, on both roads. A name stays taken
// from the moment a download picks it until it ends, so no two downloads are given one name even
// before either has a file on disk. The command's downloads also list their files here, so that
// quitting can remove what is unfinished. Managed for the application's life.
class RunningDownloads {
public:
    // With a journal, every partial file is recorded there, so that the next start can tell what
    // a killed run left; without one, nothing is recorded.
    explicit RunningDownloads(std::shared_ptr<PartialJournal> journal = nullptr) : journal_(std::move(journal)) {}

    PartialJournal* journal() const { return journal_.get(); }

    // Whether a running download has taken `path`.
    bool taken(const std::string& path) const;

    // The first name from `path` on ("-1", "-2", ...) that is neither on disk nor taken, taken
    // from now on. Empty once the application is closing.
    std::string reserve(const std::string& path);
    void release(const std::string& path);

    // Runs `work` with the list locked and `closing` telling whether the application is going;
    // creating, finishing and removing a download's files happen inside, so none of them can
    // cross `remove_all`.
    template <typename F>
    auto locked(F&& work) {
        std::lock_guard lock(mutex_);
        return work(closing_);
    }
    // With the lock held (inside `locked`).
    bool taken_locked(const std::string& path) const { return names_.contains(path); }
    void add_files_locked(const std::string& final_path, const std::string& temporary_path);
    void remove_files_locked(const std::string& final_path);
    // The download listed under `from` got the name `to` instead.
    void rename_files_locked(const std::string& from, const std::string& to);

    // On quitting: removes every unfinished download's partial file and refuses new ones.
    void remove_all();

private:
    std::shared_ptr<PartialJournal> journal_;
    mutable std::mutex mutex_;
    bool closing_ = false;
    std::set<std::string> names_;
    std::set<std::pair<std::string, std::string>> files_;  // final (taken, not yet on disk), partial
};

}
