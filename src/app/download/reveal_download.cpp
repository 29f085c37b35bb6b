/*
 * Opens the folder of the most recent finished download; without a recorded one, `done` is called
 * at once with an error and nothing is opened.
 */
#include "app/download/reveal_download.h"

#include <optional>
#include <string>

#include "app/download/last_download.h"
#include "platform/file_manager.h"

namespace vorn::download {

void reveal_download(const kiln::App& app, std::function<void(Status)> done) {
    const std::string nothing = "No finished download to show";
    auto last = app.try_state<LastDownload>();
    auto path = last ? last->get() : std::nullopt;
    if (!path) return done(Err{nothing});
    platform::reveal_in_folder(*path, std::move(done));
}

}
