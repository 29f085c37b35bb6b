#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURIResponse WebKitURIResponse;

namespace vorn::kiln {

class Window;

// Where a window starts: an address that loads as itself, or a path inside the app's assets.
struct WebviewUrl {
    enum class Kind { External, App };
    Kind kind = Kind::External;
    std::string text;

    static WebviewUrl external(std::string url) { return {Kind::External, std::move(url)}; }
    static WebviewUrl app(std::string path) { return {Kind::App, std::move(path)}; }
    // The address the web view loads.
    std::string resolve() const;
};

struct Size {
    double width = 0;
    double height = 0;
};
struct Position {
    double x = 0;
    double y = 0;
};
struct Rgba {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

enum class Theme { System, Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };

struct PageLoad {
    enum class Event { Started, Finished };
    Event event;
    std::string url;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed, Focused, Unfocused };
    Kind kind;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

struct RunEvent {
    enum class Kind { Ready, ExitRequested, Exit, Reopen };
    Kind kind;
    int exit_code = 0;
    bool has_visible_windows = false;  // Reopen: a window is shown and not minimized
};

// What a page asked for with window.open or a link target.
struct NewWindowFeatures {
    std::optional<Size> size;          // only when the page gave both width and height
    std::optional<Position> position;  // only when the page gave both left and top
    WebKitWebView* opener = nullptr;   // the new view must be related to it
};

// A download the engine started in a window, reported to the hook of the window that started
// it. On Requested the hook may change `destination` (an absolute path) or refuse the download
// by returning false; a refused download reports nothing more. Every other download ends with
// one Finished event, also when its window has closed in the meantime.
struct DownloadEvent {
    enum class Kind { Requested, Finished };
    Kind kind;
    std::string url;
    std::string suggested_filename;
    std::string destination;
    bool success = false;
    // Requested: the response whose body the engine is about to save, borrowed for the call; null
    // when the engine has none.
    WebKitURIResponse* response = nullptr;
};

using NewWindowHook = std::function<std::optional<Window>(const std::string& url, const NewWindowFeatures&)>;
using DownloadHook = std::function<bool(Window, DownloadEvent&)>;
using NavigationHook = std::function<bool(const std::string& url)>;
using TitleHook = std::function<void(Window, const std::string& title)>;

}
