#pragma once
#include "util/weak_gobject.h"

namespace vorn::platform {

// A reference that does not keep its object alive (the shared one from util).
template <typename T>
using WeakRef = WeakGObject<T>;

}
