#include "platform/autostart/autostart_entry.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "util/gobject_ptr.h"
#include "util/state_file.h"

namespace vorn::platform::autostart {

namespace {

// The string-value escapes of desktop entries, applied after the Exec quoting.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// An entry is a few lines; anything larger, or not a regular file, is not ours to compare.
constexpr std::size_t entry_limit = 64 * 1024;

std::optional<std::string> read_text(const std::string& path) {
    auto text = read_state_file(path, entry_limit);
    if (!text) return std::nullopt;
    return *text;
}

}

std::string quote_exec_argument(std::string_view argument) {
    // Quoting in whole is always allowed; doing it always keeps paths with spaces safe.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A percent sign would start a field code.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escape_string_value(quoted);
}

std::string exec_line(std::string_view executable) {
    // GIO looks for the program named by the line as written, before field codes are expanded,
    // so a path whose "%" is doubled is never found; env is, and runs the expanded path.
    if (executable.find('%') != std::string_view::npos) return "/usr/bin/env " + quote_exec_argument(executable);
    return quote_exec_argument(executable);
}

std::string entry_text(std::string_view name, std::string_view executable) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + escape_string_value(name) + "\n";
    text += "Exec=" + exec_line(executable) + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<std::string> entry_path(std::string_view identifier) {
    std::filesystem::path base;
    const char* config_home = g_getenv("XDG_CONFIG_HOME");
    if (config_home && g_path_is_absolute(config_home)) {
        base = config_home;
    } else {
        const char* home = g_getenv("HOME");
        if (!home || !*home) return Err{std::string("HOME is not set")};
        base = std::filesystem::path(home) / ".config";
    }
    return (base / "autostart" / (std::string(identifier) + ".desktop")).string();
}

Status write_entry(const std::string& path, const std::string& text) {
    if (auto current = read_text(path); current && *current == text) return success();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return Err{error.message()};
    GError* raw = nullptr;
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &raw)) {
        GErrorPtr failure(raw);
        return Err{std::string(failure->message)};
    }
    return success();
}

Status remove_entry(const std::string& path) {
    if (g_remove(path.c_str()) == 0 || errno == ENOENT) return success();
    return Err{std::string(std::strerror(errno))};
}

}
