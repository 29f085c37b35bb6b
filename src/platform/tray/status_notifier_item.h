#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GDBusConnection GDBusConnection;

namespace vorn::platform::tray {

struct TrayMenuEntry {
    std::string id;
    std::string label;
};

// How the desktop's tray host reached the item: `Activate` is the primary (left) click,
// `SecondaryActivate` the middle click; the host shows the menu itself.
enum class TrayActivation { Primary, Secondary };

struct TrayItemOptions {
    std::string id;             // the item's Id property
    std::string title;          // title and tooltip
    GdkPixbuf* icon = nullptr;  // borrowed; none for an item without a picture
    std::vector<TrayMenuEntry> menu;
    std::function<void(const std::string& entry_id)> on_menu;  // main thread
    std::function<void(TrayActivation)> on_activate;           // main thread
    // Called once, soon after the item is made, when the bus has no watcher or the watcher has no
    // host registered: nothing would show the item. Main thread.
    std::function<void()> on_no_host;
};

// Whether the process can reach a session bus, where tray hosts live.
bool session_bus_reachable();

// A status item on the session bus (org.kde.StatusNotifierItem) with its menu exported over
// com.canonical.dbusmenu. It registers with org.kde.StatusNotifierWatcher whenever a watcher
// appears on the bus, so a desktop that starts its tray host later still shows it. Main thread.
class StatusNotifierItem {
public:
    // Fails when there is no session bus or the item or its menu cannot be exported.
    static Result<std::unique_ptr<StatusNotifierItem>> create(TrayItemOptions options);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The bus name the item is registered under.
    const std::string& bus_name() const;

    struct State;

private:
    explicit StatusNotifierItem(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

inline constexpr const char* kTrayItemPath = "/StatusNotifierItem";
inline constexpr const char* kTrayMenuPath = "/MenuBar";

}
