#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "app/download/running_downloads.h"
#include "util/result.h"

namespace vorn::download {

// A download's file. The final name is created new (so nothing is ever overwritten) and stays
// empty as the name's reservation; the body goes to a temporary file beside it, which replaces
// the reservation only once complete. So a download cut short by a crash leaves no truncated data
// under the final name.
class OutputFile {
public:
    // Reserves the first free name from `path` on ("-1", "-2", ... as taken), create-new with
    // mode 0666 before the umask, retrying when another writer takes a name first, at most 100
    // times, and opens the temporary file. With `running`, names its downloads have taken are
    // skipped and the files are listed there until they are finished or removed. The error is the
    // system's text, or "no free download filename".
    static Result<OutputFile> create_free(const std::string& path, std::shared_ptr<RunningDownloads> running = nullptr);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    // The final name.
    const std::string& path() const { return path_; }
    const std::string& temporary_path() const { return temporary_; }
    // Writes the whole buffer; the system's error text on failure.
    Status write_all(const char* data, size_t size);
    // Closes the temporary file, reporting what the close reports (a delayed write error), and
    // moves it to the final name.
    Status finish();
    // Closes and deletes both files; a failure to delete is logged.
    void remove_partial();

private:
    OutputFile(std::string path, std::string temporary, int fd, std::shared_ptr<RunningDownloads> running)
        : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd), running_(std::move(running)) {}
    void close_quietly();
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    std::shared_ptr<RunningDownloads> running_;
};

}
