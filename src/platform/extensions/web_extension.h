#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/extensions/manifest.h"
#include "util/result.h"

// One unpacked extension as read from its folder: manifest, messages and files.
namespace vorn::platform::extensions {

class WebExtension {
public:
    // Reads the folder now; the error says why it cannot run.
    static Result<std::shared_ptr<WebExtension>> read(const std::string& folder);
    // Reads the folder on the application's pool and hands the outcome to `done` on the main
    // loop, once; when the read cannot be queued, the error is the queue's.
    static void read_later(const kiln::App& app, const std::string& folder,
                           std::function<void(std::shared_ptr<WebExtension>, std::string error)> done);

    const std::string& folder() const { return folder_; }
    const Manifest& manifest() const { return manifest_; }
    // The default locale's messages, keyed by lower-case name.
    const nlohmann::json& messages() const { return messages_; }

    std::vector<std::string> requested_permissions() const { return manifest_.permissions; }
    std::vector<std::string> optional_permissions() const { return manifest_.optional_permissions; }
    // Host permissions followed by the content scripts' patterns.
    std::vector<MatchPattern> all_requested_match_patterns() const;
    std::vector<MatchPattern> optional_permission_match_patterns() const { return manifest_.optional_host_permissions; }

    // A file of the extension by its path inside it; nothing outside the folder is reachable.
    Result<std::string> resource(const std::string& path) const;

private:
    std::string folder_;
    Manifest manifest_;
    nlohmann::json messages_ = nlohmann::json::object();
};

}
