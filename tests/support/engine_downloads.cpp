/*
 * Collects every download a WebKit context starts, saves each into a private temporary folder, and
 * records its address, suggested name, path and outcome. The context's download-started signal
 * creates an Entry per download and connects that download's destination, finished and failed
 * signals to it. The destructor disconnects those handlers, cancels downloads not yet done and
 * deletes the folder. wait_for spins the main loop until enough entries are done.
 */
#include "engine_downloads.h"

#include <filesystem>

namespace vorn::test {

// Each Entry is heap-allocated and owned by entries_, so its address stays valid as signal data
// while the vector grows.
struct EngineDownloads::Entry {
    EngineDownloads* owner;
    GObjectPtr<WebKitDownload> download;
    EngineDownload record;
    bool done = false;
};

EngineDownloads::EngineDownloads(WebKitWebContext* context) : context_(context) {
    GCharPtr folder{g_dir_make_tmp("vorn-engine-downloads-XXXXXX", nullptr)};
    // If no folder could be made, folder_ stays empty and the destructor removes nothing.
    folder_ = folder ? folder.get() : "";
    if (context_) g_signal_connect(context_, "download-started", G_CALLBACK(&EngineDownloads::on_started), this);
}

EngineDownloads::~EngineDownloads() {
    if (context_) g_signal_handlers_disconnect_by_data(context_, this);
    for (auto& entry : entries_) {
        g_signal_handlers_disconnect_by_data(entry->download.get(), entry.get());
        // Handlers are disconnected before cancelling, so no handler runs on an Entry about to be
        // destroyed.
        if (!entry->done) webkit_download_cancel(entry->download.get());
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void EngineDownloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<EngineDownloads*>(data);
    auto entry = std::make_unique<Entry>();
    entry->owner = self;
    entry->download = GObjectPtr<WebKitDownload>::retain(download);
    if (WebKitURIRequest* request = webkit_download_get_request(download))
        entry->record.uri = webkit_uri_request_get_uri(request);
    g_signal_connect(download, "decide-destination", G_CALLBACK(&EngineDownloads::on_decide), entry.get());
    g_signal_connect(download, "finished", G_CALLBACK(&EngineDownloads::on_finished), entry.get());
    g_signal_connect(download, "failed", G_CALLBACK(&EngineDownloads::on_failed), entry.get());
    self->entries_.push_back(std::move(entry));
}

gboolean EngineDownloads::on_decide(WebKitDownload* download, char* suggested, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    entry->record.suggested_filename = suggested ? suggested : "";
    std::string name = entry->record.suggested_filename.empty() ? "download" : entry->record.suggested_filename;
    // The prefix is the number of downloads started so far, e.g. the first download suggesting
    // report.pdf is saved as FOLDER/1-report.pdf.
    entry->record.path = entry->owner->folder_ + "/" + std::to_string(entry->owner->entries_.size()) + "-" + name;
    GCharPtr uri{g_filename_to_uri(entry->record.path.c_str(), nullptr, nullptr)};
    webkit_download_set_destination(download, uri.get());
    // Returning TRUE tells WebKit the destination has been set here.
    return TRUE;
}

void EngineDownloads::on_finished(WebKitDownload*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    entry->done = true;
    // done is set for every finished download; finished is true only if no error was recorded for
    // it.
    entry->record.finished = entry->record.error.empty();
}

void EngineDownloads::on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    entry->record.error = error ? error->message : "failed";
}

std::vector<EngineDownload> EngineDownloads::all() const {
    std::vector<EngineDownload> records;
    for (const auto& entry : entries_) records.push_back(entry->record);
    return records;
}

bool EngineDownloads::wait_for(size_t count, Millis timeout) {
    return run_until(
        [&] {
            size_t done = 0;
            for (const auto& entry : entries_) done += entry->done ? 1 : 0;
            // Counts entries that reached finished, failed or not.
            return done >= count;
        },
        timeout);
}

}
