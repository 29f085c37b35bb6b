#pragma once
#include <optional>
#include <string>

#include "app/download/download_messages.h"
#include "app/download/last_download.h"
#include "app/toast/toast.h"

namespace vorn::download {

// Records `path` as the last download (when `last` is managed) and shows the toast that reveals
// it; without a path only the plain "saved" toast.
void show_download_finished(toast::ScriptTarget& window, LastDownload* last, const std::optional<std::string>& path,
                            const std::optional<std::string>& language);

}
