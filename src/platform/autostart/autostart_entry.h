#pragma once
#include <string>
#include <string_view>

#include "util/result.h"

// The per-user login item of a Linux desktop: a desktop entry in the XDG autostart folder.
namespace vorn::platform::autostart {

// One argument of an Exec line, quoted as desktop entries require and then escaped as a
// string value (so a literal backslash ends up as four).
std::string quote_exec_argument(std::string_view argument);

// The Exec line that runs `executable`: the quoted path, through /usr/bin/env when the path holds
// a "%" (launchers look for the program before they expand the line's "%%").
std::string exec_line(std::string_view executable);

// The entry's text: Type, Name, Exec (exec_line) and the GNOME enabled flag.
std::string entry_text(std::string_view name, std::string_view executable);

// "$XDG_CONFIG_HOME/autostart/<identifier>.desktop", with "~/.config" when the variable is unset
// or not absolute; an error when neither gives a folder.
Result<std::string> entry_path(std::string_view identifier);

// Writes `text` unless the file already holds exactly it (its folders created as needed).
Status write_entry(const std::string& path, const std::string& text);
// Removes the entry; a missing file counts as removed.
Status remove_entry(const std::string& path);

}
