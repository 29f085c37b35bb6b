#pragma once
#include "app/common/ui_language.h"

namespace vorn::script_dialogs {

inline constexpr ThreeForms kConfirmButton{"OK", "好", "好"};
inline constexpr ThreeForms kCancelButton{"Cancel", "取消", "取消"};

}
