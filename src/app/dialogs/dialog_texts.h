#pragma once
#include "app/common/ui_language.h"

namespace vorn::dialogs {

inline constexpr common::ThreeForms kConfirmButton{"OK", "好", "好"};
inline constexpr common::ThreeForms kCancelButton{"Cancel", "取消", "取消"};
// The question before a page that asks to be kept is left; the page's own text is not shown,
// as no page may word this question for the program.
inline constexpr common::ThreeForms kLeavePageQuestion{"Leave this page? Changes you made may not be saved.",
                                                       "要离开此页面吗？你所做的更改可能不会保存。",
                                                       "要離開此頁面嗎？你所做的變更可能不會儲存。"};
// A page dialog's title: the page's host, then this.
inline constexpr common::ThreeForms kHostSays{" says", " 显示", " 顯示"};
// The title for a page without a host (about:blank, data:).
inline constexpr common::ThreeForms kPageSays{"This page says", "此网页显示", "此網頁顯示"};

}
