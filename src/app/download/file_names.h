#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace vorn::download {

// Room left in a cleaned name for the "-1", "-2", ... of a free name, below the 255 bytes a file
// system takes.
constexpr size_t kLongestCleanName = 255 - 16;

// The one rule for every proposed name, the page's and the server's, on both roads: the last
// meaningful piece (no slash, no backslash), control characters, format characters (bidi
// controls, zero-width and other invisible ones) and line and paragraph separators made "_", no
// white space at either end, no leading dot (nothing hidden), no trailing dot or space, cut at a
// character boundary to kLongestCleanName bytes keeping a short extension, and never in the form
// of the program's partial files; "download" when nothing usable is left (also for "~").
std::string sanitize_download_filename(const std::string& proposed);

// The name of every download, on both roads: the server's name (Content-Disposition) when it is
// UTF-8 text and leaves a usable name after cleaning, else the page's name, both cleaned by
// sanitize_download_filename.
std::string download_file_name(const std::optional<std::string>& server_name, const std::string& page_name);

// `path` when nothing exists there, else the first free name counting "-1", "-2", ... into the
// stem ("a.pdf", "a-1.pdf"; "x-7.pdf" continues with "x-8.pdf"). Anything at the path counts,
// a dangling symbolic link too, since a create-new open fails on it as well. Only a test: the
// caller still creates the file create-new.
std::string check_file_or_append(const std::string& path);
// The same, with `taken` deciding which names are in use.
std::string check_file_or_append(const std::string& path, const std::function<bool(const std::string&)>& taken);

// `name` cut, at a character boundary and keeping a short extension, to at most `max_bytes`.
std::string fit_file_name(const std::string& name, size_t max_bytes);

// Whether anything, even a dangling symbolic link, exists at `path`.
bool path_is_taken(const std::string& path);

}
