/*
 * Builds the three command tables the framework registers on its own, under the plugin names
 * window, webview and path. Each entry maps a name to a CommandHandler that reads its arguments
 * through Arguments and answers through the call's responder. Window commands go through
 * on_window, which picks the target window. Path commands take strings and return text made valid
 * UTF-8 and quoted as JSON. make_core_plugins wraps each table in a TablePlugin.
 */
#include "framework/core_plugins.h"

#include <filesystem>
#include <functional>

#include "framework/command_args.h"
#include "framework/table_plugin.h"
#include "util/gobject_ptr.h"
#include "util/json/writer.h"

namespace vorn::kiln {

namespace {

using WindowAction = std::function<void(const Invoke&, const Window&, const Arguments&)>;

// The window a command names by its "label" argument, else the caller's own window.
CommandHandler on_window(WindowAction action) {
    // A "label" that is absent or not a string falls back to the calling window instead of
    // failing; a string label naming no open window rejects with "window not found".
    return [action = std::move(action)](const Invoke& invoke, const Arguments& args) {
        const json::Value* label = args.find("label");
        if (!label || !label->is_string()) return action(invoke, invoke.window, args);
        auto window = invoke.app.get_window(label->text);
        if (!window) return invoke.responder.reject("window not found");
        action(invoke, *window, args);
    };
}

// A boolean resolves as the JSON literal true or false; a failed query rejects with its error
// text.
void reply_bool(const Invoke& invoke, const Result<bool>& value) {
    if (value) invoke.responder.resolve(*value ? "true" : "false");
    else invoke.responder.reject(value.error());
}

CommandTable window_commands() {
    // simple, query and set_flag turn Window member-function pointers of three signatures into
    // handlers, so each table row names only the command and the method.
    auto simple = [](Status (Window::*method)() const) {
        return on_window([method](const Invoke& invoke, const Window& window, const Arguments&) {
            invoke.responder.answer((window.*method)());
        });
    };
    auto query = [](Result<bool> (Window::*method)() const) {
        return on_window([method](const Invoke& invoke, const Window& window, const Arguments&) {
            reply_bool(invoke, (window.*method)());
        });
    };
    auto set_flag = [](Status (Window::*method)(bool) const) {
        return on_window([method](const Invoke& i, const Window& w, const Arguments& args) {
            // set_flag expects {"value": bool}; a missing value or one of another type rejects
            // before the method runs.
            TAKE_ARG(value, i, args.required("value", json::read_bool));
            i.responder.answer((w.*method)(*value));
        });
    };
    return {
        {"close", simple(&Window::close)},
        {"start_dragging", simple(&Window::start_dragging)},
        {"toggle_maximize", simple(&Window::toggle_maximize)},
        {"maximize", simple(&Window::maximize)},
        {"minimize", simple(&Window::minimize)},
        {"unminimize", simple(&Window::unminimize)},
        {"show", simple(&Window::show)},
        {"hide", simple(&Window::hide)},
        {"set_focus", simple(&Window::set_focus)},
        {"is_fullscreen", query(&Window::is_fullscreen)},
        {"is_visible", query(&Window::is_visible)},
        {"is_maximized", query(&Window::is_maximized)},
        {"set_fullscreen", set_flag(&Window::set_fullscreen)},
        {"set_resizable", set_flag(&Window::set_resizable)},
        {"set_title", on_window([](const Invoke& i, const Window& w, const Arguments& args) {
             TAKE_ARG(value, i, args.required("value", json::read_string));
             i.responder.answer(w.set_title(*value));
         })},
        {"theme", on_window([](const Invoke& i, const Window& w, const Arguments&) {
             auto theme = w.theme();
             if (!theme) return i.responder.reject(theme.error());
             // The theme is answered as a JSON string with its quotes; any value other than Dark
             // reads as "light".
             i.responder.resolve(*theme == Theme::Dark ? "\"dark\"" : "\"light\"");
         })},
    };
}

CommandTable webview_commands() {
    return {
        {"print", on_window([](const Invoke& i, const Window& w, const Arguments&) { i.responder.answer(w.print()); })},
        // Kept so that a page calling it gets an answer; the program has no inspector.
        {"internal_toggle_devtools",
         [](const Invoke& i, const Arguments&) { i.responder.reject("Developer tools are not available"); }},
    };
}

namespace fs = std::filesystem;

// A path need not be UTF-8; its invalid bytes become U+FFFD.
void reply_string(const Invoke& invoke, const std::string& text) {
    // GCharPtr owns the newly made valid copy; json::quote then writes it as a JSON string
    // literal.
    GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    invoke.responder.resolve(json::quote(valid.get()));
}

using PathAction = std::function<void(const Invoke&, const fs::path&, const Arguments&)>;

CommandHandler with_path(PathAction action) {
    return [action = std::move(action)](const Invoke& invoke, const Arguments& args) {
        // Every path command needs a "path" string; without one the call rejects before the action
        // runs.
        TAKE_ARG(path, invoke, args.required("path", json::read_string));
        action(invoke, fs::path(*path), args);
    };
}

CommandHandler with_paths(std::function<fs::path(const std::vector<std::string>&)> combine) {
    return [combine = std::move(combine)](const Invoke& invoke, const Arguments& args) {
        TAKE_ARG(paths, invoke, args.required("paths", json::list(json::read_string)));
        // Example: ["a", "b/../c"] joins to a/b/../c and normalizes to a/c.
        reply_string(invoke, combine(*paths).lexically_normal().string());
    };
}

// Only the folders this application uses are offered.
void resolve_directory(const Invoke& i, const Arguments& args) {
    TAKE_ARG(directory, i, args.required("directory", json::read_i64));
    TAKE_ARG(path, i, args.optional("path", json::read_string));
    // Starts as an error, so any directory number not listed below rejects with "unknown
    // directory".
    Result<std::string> base = Err{std::string("unknown directory")};
    switch (*directory) {
    case 7: base = i.app.data_dir(); break;       // data
    case 8: base = i.app.data_dir(); break;       // local data
    case 3: base = i.app.config_dir(); break;     // config
    case 5: base = i.app.download_dir(); break;   // download
    case 21: base = i.app.app_data_dir(); break;  // app data
    case 22: base = i.app.home_dir(); break;      // home
    default: break;
    }
    if (!base) return i.responder.reject(base.error());
    fs::path result(*base);
    // An absent or null "path" answers the base folder itself; a relative path is appended, while
    // an absolute one replaces the base under std::filesystem's append rules.
    if (*path) result /= **path;
    reply_string(i, result.string());
}

CommandTable path_commands() {
    return {
        {"basename", with_path([](const Invoke& i, const fs::path& p, const Arguments& args) {
             TAKE_ARG(ext, i, args.optional("ext", json::read_string));
             std::string name = p.filename().string();
             // Example: "notes.txt" with ext ".txt" gives "notes"; an empty ext, or one the name
             // does not end with, leaves the name whole.
             if (*ext && !(*ext)->empty() && name.ends_with(**ext)) name.resize(name.size() - (*ext)->size());
             reply_string(i, name);
         })},
        {"dirname", with_path([](const Invoke& i, const fs::path& p, const Arguments&) {
             // A bare name such as "file" has no parent and rejects; "/a" answers "/".
             if (!p.has_parent_path()) return i.responder.reject("Path does not have a parent");
             reply_string(i, p.parent_path().string());
         })},
        {"extname", with_path([](const Invoke& i, const fs::path& p, const Arguments&) {
             auto ext = p.extension().string();
             if (ext.empty()) return i.responder.reject("Path does not have an extension");
             // extension() includes the leading dot, which is dropped here: "a.tar.gz" answers
             // "gz".
             reply_string(i, ext.substr(1));
         })},
        {"is_absolute", with_path([](const Invoke& i, const fs::path& p, const Arguments&) {
             // Answered as a bare JSON boolean, not through reply_string, because it is not text.
             i.responder.resolve(p.is_absolute() ? "true" : "false");
         })},
        {"normalize", with_path([](const Invoke& i, const fs::path& p, const Arguments&) {
             reply_string(i, p.lexically_normal().string());
         })},
        {"join", with_paths([](const std::vector<std::string>& parts) {
             fs::path joined;
             // An absolute part replaces everything before it: ["a", "/b", "c"] gives /b/c.
             for (const auto& part : parts) joined /= part;
             return joined;
         })},
        {"resolve", with_paths([](const std::vector<std::string>& parts) {
             std::error_code error;
             // If the working directory cannot be read, current_path returns an empty path and the
             // parts are joined on their own, so the answer can be relative.
             fs::path resolved = fs::current_path(error);
             for (const auto& part : parts) resolved /= part;
             return resolved;
         })},
        {"resolve_directory", resolve_directory},
    };
}

}

// The plugins come back in the order window, webview, path; build() inserts them ahead of the
// application's own plugins.
std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<TablePlugin>("window", window_commands()));
    plugins.push_back(std::make_unique<TablePlugin>("webview", webview_commands()));
    plugins.push_back(std::make_unique<TablePlugin>("path", path_commands()));
    return plugins;
}

}
