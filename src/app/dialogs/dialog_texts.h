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

}
