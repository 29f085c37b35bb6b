/*
 * Turns an extension id into a DNS label for its base address.
 */
#include "app/extensions/host_label.h"

#include <algorithm>

namespace vorn::extensions {

std::string host_label(const std::string& id) {
    bool plain = !id.empty() && id.size() <= 63 && id.front() != '-' && id.back() != '-' &&
                 std::all_of(id.begin(), id.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                 });
    if (plain) return id;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string label = "x";
    // At most 28 bytes become 56 hex digits, so with the "x" a label never exceeds 57 characters,
    // within the 63 a DNS label allows.
    for (size_t i = 0; i < id.size() && i < 28; ++i) {
        auto byte = static_cast<unsigned char>(id[i]);
        label += kDigits[byte >> 4];
        label += kDigits[byte & 15];
    }
    return label;
}

}
