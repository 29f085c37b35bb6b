#pragma once

namespace vorn {

// One value per platform, keys `macos`, `linux`, `windows`; only the macOS value is used.
// The member for Linux is `linux_` because `linux` is a predefined macro in GNU dialects.
template <typename T>
struct PlatformSpecific {
    T macos{};
    T linux_{};
    T windows{};

    bool operator==(const PlatformSpecific&) const = default;
};

}
