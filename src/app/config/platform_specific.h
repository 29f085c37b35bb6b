#pragma once

namespace vorn::config {

// One value per platform, keys `macos`, `linux`, `windows`; this build uses the Linux value.
// The member for Linux is `linux_` because `linux` is a predefined macro in GNU dialects.
template <typename T>
struct PlatformSpecific {
    T macos{};
    T linux_{};
    T windows{};

    // The value for the platform this program runs on, so that a site sees a user agent that
    // agrees with navigator.platform.
    const T& current() const { return linux_; }

    bool operator==(const PlatformSpecific&) const = default;
};

}
