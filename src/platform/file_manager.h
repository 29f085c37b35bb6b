#pragma once
#include <functional>
#include <string>

#include "util/result.h"

namespace vorn::platform {

// Opens the folder that holds `path` with the file selected: the desktop's file manager through
// org.freedesktop.FileManager1.ShowItems, else the folder in the default application. Main
// thread; `done` runs there once, with the failure when neither way worked.
void reveal_in_folder(const std::string& path, std::function<void(Status)> done);

}
