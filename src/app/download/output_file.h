#pragma once
#include <cstddef>
#include <string>

#include "util/result.h"

namespace vorn::download {

// A download's file, created new so that nothing is ever overwritten.
class OutputFile {
public:
    // Creates the first free name from `path` on ("-1", "-2", ... as taken), create-new with mode
    // 0666 before the umask, retrying when another writer takes a name first, at most 100 times.
    // The error is the system's text, or "no free download filename".
    static Result<OutputFile> create_free(const std::string& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    const std::string& path() const { return path_; }
    // Writes the whole buffer; the system's error text on failure.
    Status write_all(const char* data, size_t size);
    // Closes the file, reporting what the close reports (a delayed write error).
    Status finish();
    // Closes and deletes the file; a failure to delete is logged.
    void remove_partial();

private:
    OutputFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    void close_quietly();
    std::string path_;
    int fd_ = -1;
};

}
