#include "app/title_bar_color/color_file.h"

#include <mutex>
#include <optional>

#include "app/title_bar_color/title_bar_color.h"
#include "framework/main_thread.h"
#include "util/log.h"

namespace vorn::title_bar_color {

namespace {

constexpr unsigned kRetryMs = 200;

struct Wanted {
    std::string data_dir;
    kiln::Rgba color;
};

// Kept in the application's state; every pool task holds it too, so a write still running
// when the application goes finishes safely.
struct ColorFile {
    std::mutex mutex;
    std::optional<Wanted> wanted;  // not yet taken by a write
    bool queued = false;           // a task is queued or writing, and takes what is wanted
    // Held across taking a colour and writing it, so writes land in the order they were asked.
    std::mutex writing;

    // Writes what is wanted, if anything; true when there was something.
    bool write_one() {
        std::lock_guard in_order(writing);
        std::optional<Wanted> next;
        {
            std::lock_guard lock(mutex);
            next = std::move(wanted);
            wanted.reset();
        }
        if (!next) return false;
        if (auto written = remember(next->data_dir, next->color); !written)
            log_line("Could not remember the title bar color: " + written.error());
        return true;
    }

    // On the pool: writes until nothing is left, then lets the next colour queue a task again.
    void drain() {
        for (;;) {
            write_one();
            std::lock_guard lock(mutex);
            if (!wanted) {
                queued = false;
                return;
            }
        }
    }
};

std::shared_ptr<ColorFile> color_file(const kiln::App& app) {
    (void)app.emplace<ColorFile>();
    return app.try_state<ColorFile>();
}

void queue_write(const kiln::App& app, const std::shared_ptr<ColorFile>& file) {
    {
        std::lock_guard lock(file->mutex);
        if (file->queued || !file->wanted) return;
        file->queued = true;
    }
    if (app.spawn([file] { file->drain(); })) return;
    // The pool is full: the colour waits, and is tried again shortly.
    {
        std::lock_guard lock(file->mutex);
        file->queued = false;
    }
    kiln::after_ms(kRetryMs, [app, file] { queue_write(app, file); });
}

}

void write_later(const kiln::App& app, const std::string& data_dir, kiln::Rgba color) {
    auto file = color_file(app);
    if (!file) return;
    {
        std::lock_guard lock(file->mutex);
        file->wanted = Wanted{data_dir, color};
    }
    queue_write(app, file);
}

void write_pending_now(const kiln::App& app) {
    if (auto file = app.try_state<ColorFile>()) file->write_one();
}

}
