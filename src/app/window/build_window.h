#pragma once
#include "app/common/auth_target.h"
#include "app/config/vorn_config.h"
#include "app/window/window_request.h"
#include "framework/app.h"
#include "framework/config/framework_config.h"

namespace vorn::window {

// The one place a window of the application comes into being, configured from the first
// window entry.
Result<kiln::Window> build_window(const kiln::App& app, const config::VornConfig& config,
                                  const kiln::FrameworkConfig& framework, const WindowRequest& request);

// The configured size clamped to a work area (logical pixels); unchanged for an unknown one.
kiln::Size clamp_to_work_area(kiln::Size wanted, std::optional<kiln::Size> work_area);

// The minimum inner size: only when a minimum is configured, each missing side taking the
// configured (unclamped) size.
std::optional<kiln::Size> minimum_inner_size(const config::WindowConfig& w);

}
