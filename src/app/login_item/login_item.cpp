/*
 * Keeps the desktop autostart entry in step with a launch-at-login switch. The short overload
 * finds the running executable through /proc/self/exe and hands the result to the full overload.
 * That overload logs and stops when the path is missing. Otherwise it either writes entry text
 * naming the executable or removes the entry. Nothing is returned, and failures only reach the
 * log.
 */
#include "app/login_item/login_item.h"

#include <glib.h>

#include "platform/autostart/autostart_entry.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn::login_item {

namespace {

Result<std::string> running_executable() {
    GError* raw = nullptr;
    // /proc/self/exe is the Linux link to the running binary; on failure g_file_read_link returns
    // null and fills `raw`.
    GCharPtr target(g_file_read_link("/proc/self/exe", &raw));
    if (!target) {
        // GErrorPtr owns the error, so it is freed once its message has been copied.
        GErrorPtr error(raw);
        return Err{std::string(error->message)};
    }
    // A path need not be valid UTF-8; g_utf8_make_valid replaces bad sequences so the path can go
    // into UTF-8 entry text.
    GCharPtr valid(g_utf8_make_valid(target.get(), -1));
    return std::string(valid.get());
}

}

void sync_login_item(const std::string& identifier, const std::string& name, bool launch_at_login) {
    sync_login_item(running_executable(), identifier, name, launch_at_login);
}

void sync_login_item(const Result<std::string>& executable, const std::string& identifier, const std::string& name,
                     bool launch_at_login) {
    // The executable is looked for first, whichever way the switch stands, so a program that
    // cannot find itself says so at every start.
    if (!executable) {
        log_line("Failed to resolve the executable for its login item: " + executable.error());
        return;
    }
    auto path = platform::autostart::entry_path(identifier);
    // When no entry path exists for the identifier, nothing is written, removed or logged.
    if (!path) return;
    Status outcome = launch_at_login
                         ? platform::autostart::write_entry(*path, platform::autostart::entry_text(name, *executable))
                         : platform::autostart::remove_entry(*path);
    if (!outcome) log_line("Failed to update the login item: " + outcome.error());
}

}
