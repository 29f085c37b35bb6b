/*
 * Implements the "shell" plugin: its only command, "open", reads a path and rejects any request to
 * choose a program. It passes only addresses allowed by shell_may_open to the configured launcher,
 * and answers with the launcher's status.
 */
#include "framework/plugins/shell.h"

#include <glib.h>

#include <algorithm>

#include "framework/invoke.h"
#include "framework/command_args.h"
#include "framework/table_plugin.h"
#include "util/url.h"

namespace vorn::kiln {

namespace {

bool has_blank_or_control(const std::string& text) {
    // Read as unsigned bytes, so space, control characters and DEL count, while UTF-8 bytes above
    // 0x7f do not.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

void open_address(const ShellOptions& options, const Invoke& invoke, const Arguments& args) {
    // When the path is missing or not text, TAKE_ARG ends the command here.
    TAKE_ARG(path, invoke, args.required("path", json::read_string));
    // An explicit null "with" counts as absent.
    if (const json::Value* with = args.find("with"); with && !with->is_null())
        return invoke.responder.reject("Opening with a chosen program is not supported");
    if (!shell_may_open(*path))
        return invoke.responder.reject("Not allowed to open " + *path +
                                       ": only http, https, mailto and tel addresses can be opened");
    invoke.responder.answer(options.launcher(*path));
}

}

bool shell_may_open(const std::string& path) {
    if (path.empty() || has_blank_or_control(path)) return false;
    auto parts = parse_url(path, UrlEscapes::decoded);
    if (!parts) return false;
    if (parts->is_web()) return !parts->host.empty();
    // For mailto and tel the part after the colon must be non-empty, so a bare "mailto:" is
    // refused.
    if (parts->scheme == "mailto" || parts->scheme == "tel") return !parts->path.empty();
    return false;
}

std::unique_ptr<Plugin> make_shell_plugin(ShellOptions options) {
    CommandTable commands = {
        {"open", [options = std::move(options)](const Invoke& i, const Arguments& a) { open_address(options, i, a); }}};
    return std::make_unique<TablePlugin>("shell", std::move(commands));
}

}
