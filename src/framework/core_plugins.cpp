#include "framework/core_plugins.h"

#include <filesystem>
#include <functional>
#include <map>

#include "framework/plugins/command_args.h"

namespace vorn::kiln {

namespace {

using json = nlohmann::json;
using Command = std::function<void(const Invoke&, const json& args)>;

// One plugin name with a table of commands.
class TablePlugin : public Plugin {
public:
    TablePlugin(std::string name, std::map<std::string, Command> commands)
        : name_(std::move(name)), commands_(std::move(commands)) {}
    std::string name() const override { return name_; }
    bool handle(const std::string& command, const Invoke& invoke) override {
        auto it = commands_.find(command);
        if (it == commands_.end()) return false;
        auto args = read_args(invoke);
        if (args) it->second(invoke, *args);
        return true;
    }
    std::vector<std::string> commands() const override {
        std::vector<std::string> names;
        for (const auto& entry : commands_) names.push_back(entry.first);
        return names;
    }

private:
    std::string name_;
    std::map<std::string, Command> commands_;
};

template <typename F>
Command on_window(F action) {
    return [action](const Invoke& invoke, const json& args) {
        auto window = target_window(invoke, args);
        if (window) action(invoke, *window, args);
    };
}

void reply_bool(const Invoke& invoke, const Result<bool>& value) {
    if (value) invoke.responder.resolve(*value ? "true" : "false");
    else invoke.responder.reject(value.error());
}

std::optional<bool> bool_value(const Invoke& invoke, const json& args) {
    auto it = args.find("value");
    if (it == args.end() || !it->is_boolean()) {
        invoke.responder.reject(invalid_args(invoke.command, "value", "expected a boolean"));
        return std::nullopt;
    }
    return it->get<bool>();
}

std::map<std::string, Command> window_commands() {
    auto simple = [](Status (Window::*method)() const) {
        return on_window([method](const Invoke& invoke, const Window& window, const json&) {
            invoke.responder.answer((window.*method)());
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
        {"is_fullscreen", on_window([](const Invoke& i, const Window& w, const json&) { reply_bool(i, w.is_fullscreen()); })},
        {"is_visible", on_window([](const Invoke& i, const Window& w, const json&) { reply_bool(i, w.is_visible()); })},
        {"is_maximized", on_window([](const Invoke& i, const Window& w, const json&) { reply_bool(i, w.is_maximized()); })},
        {"set_fullscreen", on_window([](const Invoke& i, const Window& w, const json& args) {
             if (auto value = bool_value(i, args)) i.responder.answer(w.set_fullscreen(*value));
         })},
        {"set_resizable", on_window([](const Invoke& i, const Window& w, const json& args) {
             if (auto value = bool_value(i, args)) i.responder.answer(w.set_resizable(*value));
         })},
        {"set_title", on_window([](const Invoke& i, const Window& w, const json& args) {
             auto it = args.find("value");
             if (it == args.end() || !it->is_string())
                 return i.responder.reject(invalid_args(i.command, "value", "expected a string"));
             i.responder.answer(w.set_title(it->get<std::string>()));
         })},
        {"theme", on_window([](const Invoke& i, const Window& w, const json&) {
             auto theme = w.theme();
             if (!theme) return i.responder.reject(theme.error());
             i.responder.resolve(*theme == Theme::Dark ? "\"dark\"" : "\"light\"");
         })},
    };
}

std::map<std::string, Command> webview_commands() {
    return {
        {"print", on_window([](const Invoke& i, const Window& w, const json&) { i.responder.answer(w.print()); })},
        // Kept so that a page calling it gets an answer; the program has no inspector.
        {"internal_toggle_devtools",
         [](const Invoke& i, const json&) { i.responder.reject("Developer tools are not available"); }},
    };
}

namespace fs = std::filesystem;

// A path need not be UTF-8; its invalid bytes become U+FFFD rather than an exception.
void reply_string(const Invoke& invoke, const std::string& text) {
    invoke.responder.resolve(json(text).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<std::vector<std::string>> paths_arg(const Invoke& invoke, const json& args) {
    auto it = args.find("paths");
    if (it == args.end() || !it->is_array()) {
        invoke.responder.reject(invalid_args(invoke.command, "paths", "expected an array of strings"));
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const auto& item : *it) {
        if (!item.is_string()) {
            invoke.responder.reject(invalid_args(invoke.command, "paths", "expected an array of strings"));
            return std::nullopt;
        }
        paths.push_back(item.get<std::string>());
    }
    return paths;
}

Command with_path(std::function<void(const Invoke&, const fs::path&, const json&)> action) {
    return [action](const Invoke& invoke, const json& args) {
        if (auto path = string_arg(invoke, args, "path")) action(invoke, fs::path(*path), args);
    };
}

std::map<std::string, Command> path_commands() {
    return {
        {"basename", with_path([](const Invoke& i, const fs::path& p, const json& args) {
             std::string name = p.filename().string();
             if (auto ext = args.find("ext"); ext != args.end() && ext->is_string()) {
                 auto suffix = ext->get<std::string>();
                 if (!suffix.empty() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
             }
             reply_string(i, name);
         })},
        {"dirname", with_path([](const Invoke& i, const fs::path& p, const json&) {
             if (!p.has_parent_path()) return i.responder.reject("Path does not have a parent");
             reply_string(i, p.parent_path().string());
         })},
        {"extname", with_path([](const Invoke& i, const fs::path& p, const json&) {
             auto ext = p.extension().string();
             if (ext.empty()) return i.responder.reject("Path does not have an extension");
             reply_string(i, ext.substr(1));
         })},
        {"is_absolute", with_path([](const Invoke& i, const fs::path& p, const json&) {
             i.responder.resolve(p.is_absolute() ? "true" : "false");
         })},
        {"normalize", with_path([](const Invoke& i, const fs::path& p, const json&) {
             reply_string(i, p.lexically_normal().string());
         })},
        {"join", [](const Invoke& i, const json& args) {
             auto paths = paths_arg(i, args);
             if (!paths) return;
             fs::path joined;
             for (const auto& part : *paths) joined /= part;
             reply_string(i, joined.lexically_normal().string());
         }},
        {"resolve", [](const Invoke& i, const json& args) {
             auto paths = paths_arg(i, args);
             if (!paths) return;
             std::error_code error;
             fs::path resolved = fs::current_path(error);
             for (const auto& part : *paths) resolved /= part;
             reply_string(i, resolved.lexically_normal().string());
         }},
        {"resolve_directory", [](const Invoke& i, const json& args) {
             // Only the folders this application uses are offered.
             auto it = args.find("directory");
             if (it == args.end() || !it->is_number_integer())
                 return i.responder.reject(invalid_args(i.command, "directory", "expected an integer"));
             Result<std::string> base = Err{std::string("unknown directory")};
             switch (it->get<int>()) {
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
             if (auto path = args.find("path"); path != args.end() && path->is_string()) result /= path->get<std::string>();
             reply_string(i, result.string());
         }},
    };
}

}

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<TablePlugin>("window", window_commands()));
    plugins.push_back(std::make_unique<TablePlugin>("webview", webview_commands()));
    plugins.push_back(std::make_unique<TablePlugin>("path", path_commands()));
    return plugins;
}

}
