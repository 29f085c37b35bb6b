#include "framework/plugins/shell.h"

#include <glib.h>

#include <algorithm>

#include "framework/invoke.h"
#include "framework/plugins/command_args.h"
#include "util/gobject_ptr.h"

namespace vorn::kiln {

namespace {

bool has_blank_or_control(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

std::string part(const char* text) { return text ? text : ""; }

class ShellPlugin : public Plugin {
public:
    explicit ShellPlugin(ShellOptions options) : options_(std::move(options)) {}
    std::string name() const override { return "shell"; }

    bool handle(const std::string& command, const Invoke& invoke) override {
        if (command != "open") return false;
        auto args = read_args(invoke);
        if (!args) return true;
        auto path = string_arg(invoke, *args, "path");
        if (!path) return true;
        open(invoke, *path, *args);
        return true;
    }
    std::vector<std::string> commands() const override { return {"open"}; }

private:
    void open(const Invoke& invoke, const std::string& path, const nlohmann::json& args) {
        auto with = args.find("with");
        if (with != args.end() && !with->is_null())
            return invoke.responder.reject("Opening with a chosen program is not supported");
        if (!shell_may_open(path))
            return invoke.responder.reject("Not allowed to open " + path +
                                           ": only http, https, mailto and tel addresses can be opened");
        invoke.responder.answer(options_.launcher(path));
    }

    ShellOptions options_;
};

}

bool shell_may_open(const std::string& path) {
    if (path.empty() || has_blank_or_control(path)) return false;
    GUriPtr uri(g_uri_parse(path.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) return false;
    auto scheme = part(g_uri_get_scheme(uri.get()));
    if (scheme == "http" || scheme == "https") return !part(g_uri_get_host(uri.get())).empty();
    if (scheme == "mailto" || scheme == "tel") return !part(g_uri_get_path(uri.get())).empty();
    return false;
}

std::unique_ptr<Plugin> make_shell_plugin(ShellOptions options) {
    return std::make_unique<ShellPlugin>(std::move(options));
}

}
