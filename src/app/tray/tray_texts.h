/*
 * Tray menu labels in English, Simplified and Traditional Chinese, picked by ThreeForms::in, and
 * the entry ids that handle_tray_menu_event compares against.
 */
#pragma once
#include "app/common/ui_language.h"

namespace vorn::tray {

inline constexpr common::ThreeForms kNewWindow{"New Window", "新建窗口", "新增視窗"};
inline constexpr common::ThreeForms kHide{"Hide", "隐藏", "隱藏"};
inline constexpr common::ThreeForms kShow{"Show", "显示", "顯示"};
inline constexpr common::ThreeForms kQuit{"Quit", "退出", "結束"};

inline constexpr const char* kNewWindowId = "tray_new_window";
inline constexpr const char* kHideId = "hide_app";
inline constexpr const char* kShowId = "show_app";
inline constexpr const char* kQuitId = "quit";

}
