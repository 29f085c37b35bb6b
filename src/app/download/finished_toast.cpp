/*
 * Shows the toast for a finished download: with a path, it first stores it in `last` when one is
 * given, then shows the reveal toast; without a path, only the plain "saved" message.
 */
#include "app/download/finished_toast.h"

namespace vorn::download {

void show_download_finished(toast::ScriptTarget& window, LastDownload* last, const std::optional<std::string>& path,
                            const std::optional<std::string>& language) {
    if (!path) {
        toast::show_toast(window, get_download_message_with_lang(DownloadMessage::Saved, language));
        return;
    }
    if (last) last->set(*path);
    const auto message = get_download_message_with_lang(DownloadMessage::SavedReveal, language);
    toast::show_toast(window, message, "reveal_download");
}

}
