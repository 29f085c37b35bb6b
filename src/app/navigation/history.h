#pragma once
#include <optional>
#include <string>

#include "app/config/vorn_config.h"
#include "framework/window.h"

// The three navigation operations of every window: a step in the page history, the way home
// and a reload. Main thread; failures are logged, never answered.
namespace vorn::navigation {

// Steps back (`back` true) or forward, without asking first whether the history allows it.
void history_step(const kiln::Window& window, bool back);

// Navigates to the first window entry's start address.
void go_home(const kiln::Window& window);

void reload_webview(const kiln::Window& window);

// The start address of the first window entry: a "web" url as it stands, a "local" one under the
// app's asset origin; none when there is no entry, the kind is another or the address does not
// parse.
std::optional<std::string> home_address(const config::VornConfig& config);

}
