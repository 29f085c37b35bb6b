#pragma once
// The main window's colour written to its file off the main loop. A page may send colours far
// faster than files can be written: each write takes the newest colour asked for, one write at
// a time, so a flood costs a few writes and the file always ends with the last colour.
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/window_types.h"

namespace vorn::title_bar_color {

// Main thread: the colour to write into the data folder `data_dir`, replacing any not yet
// written.
void write_later(const kiln::App& app, const std::string& data_dir, kiln::Rgba color);

// Writes a colour still waiting, on the calling thread, before the program ends.
void write_pending_now(const kiln::App& app);

}
