#pragma once
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "util/gobject_ptr.h"
#include "web_fixture.h"

// Records the engine's own downloads of one web context and saves them into a fresh temporary
// folder, for tests of the paths that hand a download to the engine.
namespace vorn::test {

struct EngineDownload {
    std::string uri;                 // the requested address
    std::string suggested_filename;  // as the engine proposed it
    std::string path;                // where it was saved
    bool finished = false;
    std::string error;  // set when the download failed
};

class EngineDownloads {
public:
    explicit EngineDownloads(WebKitWebContext* context);
    ~EngineDownloads();
    EngineDownloads(const EngineDownloads&) = delete;
    EngineDownloads& operator=(const EngineDownloads&) = delete;

    // Downloads started so far, in order.
    std::vector<EngineDownload> all() const;
    size_t started() const { return entries_.size(); }
    // Waits until `count` downloads have finished or failed.
    bool wait_for(size_t count, Millis timeout = 10s);
    const std::string& folder() const { return folder_; }

private:
    struct Entry;
    static void on_started(WebKitWebContext*, WebKitDownload*, gpointer);
    static gboolean on_decide(WebKitDownload*, char*, gpointer);
    static void on_finished(WebKitDownload*, gpointer);
    static void on_failed(WebKitDownload*, GError*, gpointer);

    WebKitWebContext* context_;
    std::string folder_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

}
