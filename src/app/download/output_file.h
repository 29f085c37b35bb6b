#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/download/partial_journal.h"
#include "app/download/running_downloads.h"
#include "util/result.h"

namespace vorn::download {

// What common file systems allow for one name, in bytes.
constexpr std::size_t kNameMax = 255;

// A download's file. The body grows in a partial file beside the final name, locked by this
// process while it runs; the final name is only chosen free and kept taken in the process, and
// comes into being, never replacing anything, once the body is complete. So a download cut short
// by a crash leaves nothing under a final name, and its partial file is known to be stale by its
// record in the journal and its free lock (PartialJournal::sweep).
class OutputFile {
public:
    // Takes the first free name from `path` on ("-1", "-2", ... as taken) and creates the partial
    // file, mode 0666 before the umask. With `running`, names its downloads have taken are
    // skipped and the files are listed there until they are finished or removed. The error is the
    // system's text (a name over kNameMax bytes is too long).
    static Result<OutputFile> create_free(const std::string& path, std::shared_ptr<RunningDownloads> running = nullptr);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    // The final name; once finished, the name the file got.
    const std::string& path() const { return path_; }
    const std::string& temporary_path() const { return temporary_; }
    // The partial file, for writing (write_chunk_async).
    int fd() const { return fd_; }
    // Gives the partial file the final name or, when something took that name meanwhile, the
    // next free one (at most 100 tries, "no free download filename"), then closes it, reporting
    // what the close reports (a delayed write error; the file is then removed).
    Status finish();
    // Closes and deletes the partial file; a failure to delete is logged.
    void remove_partial();

private:
    OutputFile(std::string path, std::string temporary, int fd, std::shared_ptr<RunningDownloads> running);
    void close_quietly();
    Status publish();
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    std::shared_ptr<RunningDownloads> running_;
};

// Queues a task on the application's pool (kiln::App::spawn); an error when it cannot.
using TaskSpawner = std::function<Status(std::function<void()>)>;

// Writes all of `data` to `fd` on the pool `spawn` queues on; `done` runs once, on the main loop,
// with the outcome: the system's error text, or the queue's when the write could not be queued.
// `data` and `fd` must stay valid until then.
void write_chunk_async(const TaskSpawner& spawn, int fd, const char* data, std::size_t size,
                       std::function<void(Status)> done);

// An engine download's files. The engine creates its destination empty at once and writes
// through a temporary name of its own beside it, so its destination is never the final name:
// this process creates and locks a marker "<name>.XXXXXX.vorn.part", as it does a partial file of
// its own, and the engine writes to "<marker>.engine" (through "<marker>.engine.wkdownload").
// Once the engine has finished, the file takes the final name as OutputFile's do; a run that is
// killed leaves only files that the next start knows by the marker's record and removes.
class EnginePartial {
public:
    // Creates the marker for a download to `final_path`, which `running` (when given) has
    // reserved; the files are listed there until published or removed.
    static Result<EnginePartial> create(const std::string& final_path, RunningDownloads* running);

    EnginePartial(EnginePartial&& other) noexcept;
    EnginePartial& operator=(EnginePartial&&) = delete;
    EnginePartial(const EnginePartial&) = delete;
    ~EnginePartial();

    // Where the engine is to write.
    std::string destination() const;
    // The engine's finished file under the final name or, when something took it meanwhile, the
    // next free one: the name it got. The marker is removed either way.
    Result<std::string> publish(RunningDownloads* running);
    // Removes the engine's files and the marker.
    void remove(RunningDownloads* running);

private:
    EnginePartial(std::string final_path, std::string marker, int fd);
    std::string final_;
    std::string marker_;
    int fd_ = -1;
};

// Whether `name` is the name of a partial file as OutputFile and EnginePartial make them.
bool is_partial_file_name(const std::string& name);

// What an engine download may have left beside the partial file (a marker) `partial`.
std::vector<std::string> engine_companions(const std::string& partial);
// Removes a partial file and whatever an engine download left beside it, then its record in
// `journal` (when given); failures are logged.
void remove_partial_file(const std::string& partial, PartialJournal* journal);

}
