#pragma once

// Message names shared by the UI process and the web-process extension.
namespace vorn::kiln::protocol {
// web -> UI, parameters (command, JSON arguments, page address); reply (ok, JSON result or error text)
inline constexpr const char* invoke = "kiln:invoke";
// web -> UI, parameter (features text of a window.open call); no reply
inline constexpr const char* window_features = "kiln:window-features";
// web -> UI when a page is created, no parameters; reply (label)
inline constexpr const char* hello = "kiln:hello";
// UI -> web, parameter (label)
inline constexpr const char* label = "kiln:label";
// web -> UI, parameters (channel name, text, from main frame, frame address); reply (text)
inline constexpr const char* channel = "kiln:channel";
}
