#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "util/result.h"

// The dock tile's badge on Linux docks: the launcher-entry signal that docks (KDE, Plank, Dash to
// Dock) read for an application's count. Docks show a count only, so a label that is not a
// count stays in-process and hides the count.
namespace vorn::platform {

struct LauncherCount {
    std::int64_t count = 0;
    bool visible = false;

    bool operator==(const LauncherCount&) const = default;
};

// A label of decimal digits is shown as its count; no label or any other text shows none.
LauncherCount launcher_count_for(const std::optional<std::string>& label);

// "application://<identifier>.desktop"
std::string launcher_app_uri(const std::string& identifier);

// Emits com.canonical.Unity.LauncherEntry.Update on the session bus.
Status emit_launcher_count(const std::string& app_uri, const LauncherCount& count);

// Main thread: the label the dock tile shows, kept for the process, and its signal.
class DockTile {
public:
    static DockTile& instance();

    const std::optional<std::string>& badge_label() const { return label_; }
    // Shows `label` (none removes the badge); a failure to reach the bus is answered, the label
    // is kept either way.
    Status set_badge_label(const std::string& app_identifier, std::optional<std::string> label);

private:
    std::optional<std::string> label_;
};

}
