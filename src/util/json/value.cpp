/*
 * Searches object members, which are kept in source order with repeats included.
 */
#include "util/json/value.h"

namespace vorn::json {

const Value* Value::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

// Each member is compared with all the ones before it, so for keys a, b, a, b the third member is
// returned.
const Member* Value::first_repeated_member() const {
    for (std::size_t i = 1; i < members.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (members[j].key == members[i].key) return &members[i];
    return nullptr;
}

}
