/*
 * Fixed string identifiers that the menu bar attaches to its items and the handler compares
 * against, so an item and its action meet through the same constant.
 */
#pragma once
// The identifiers of the program's own menu items, shared by the bar and its handler.
namespace vorn::menu::ids {

inline constexpr const char* kNewWindow = "new_window";
inline constexpr const char* kClearCacheRestart = "clear_cache_restart";
inline constexpr const char* kPasteAndMatchStyle = "paste_and_match_style";
inline constexpr const char* kFind = "find";
inline constexpr const char* kFindNext = "find_next";
inline constexpr const char* kFindPrevious = "find_previous";
inline constexpr const char* kCopyUrl = "copy_url";
inline constexpr const char* kReload = "reload";
inline constexpr const char* kZoomIn = "zoom_in";
inline constexpr const char* kZoomOut = "zoom_out";
inline constexpr const char* kZoomReset = "zoom_reset";
inline constexpr const char* kToggleDevtools = "toggle_devtools";
inline constexpr const char* kGoBack = "go_back";
inline constexpr const char* kGoForward = "go_forward";
inline constexpr const char* kGoHome = "go_home";
inline constexpr const char* kAlwaysOnTop = "always_on_top";
inline constexpr const char* kHelp = "vorn_help";
// Not a whole id: an item's id is this prefix followed by an extension's id, so it has to be
// matched as a prefix rather than by equality.
inline constexpr const char* kExtensionSettingsPrefix = "extension_settings:";

// What the Help item opens.
inline constexpr const char* kProjectAddress = "https://github.com/vorn-lystrand/vorn";
inline constexpr const char* kVersionText = "3.20.0";

}
