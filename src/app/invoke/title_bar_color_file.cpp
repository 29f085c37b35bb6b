/*
 * Stores the title bar colour as "red,green,blue" text in a file named by
 * title_bar_color_file_name inside the given data folder.
 */
#include "app/invoke/title_bar_color_file.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "util/gobject_ptr.h"

namespace vorn::invoke {

std::string title_bar_color_text(const kiln::Rgba& color) {
    // For example, red 30, green 144 and blue 255 give "30,144,255"; alpha is not written.
    return std::to_string(color.red) + "," + std::to_string(color.green) + "," + std::to_string(color.blue);
}

Status remember_title_bar_color(const std::string& data_dir, const kiln::Rgba& color) {
    // g_mkdir_with_parents also returns 0 when the folder already exists; errno is read right
    // after the failed call.
    if (g_mkdir_with_parents(data_dir.c_str(), 0755) != 0)
        return Err{"cannot create " + data_dir + ": " + std::strerror(errno)};
    GCharPtr path(g_build_filename(data_dir.c_str(), title_bar_color_file_name, nullptr));
    std::string text = title_bar_color_text(color);
    GErrorSlot error;
    // g_file_set_contents writes a temporary file and renames it over the target, so readers see
    // either the old contents or the new.
    if (!g_file_set_contents(path.get(), text.c_str(), static_cast<gssize>(text.size()), error.out()))
        return Err{std::string(error.message())};
    return success();
}

}
