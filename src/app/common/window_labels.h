#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The labels the program gives its windows; the capability file grants "vorn" and "vorn-*",
// and the window-state file is keyed by them.
namespace vorn::common::window_label {

// The first window, restored, revealed and remembered across runs.
inline constexpr char main[] = "vorn";

inline constexpr std::string_view additional_prefix = "vorn-";
inline constexpr std::string_view popup_prefix = "vorn-popup-";

// The n-th window opened next to the main one.
inline std::string additional(std::uint64_t n) { return std::string(additional_prefix) + std::to_string(n); }

// The n-th window a page opened for itself.
inline std::string popup(std::uint64_t n) { return std::string(popup_prefix) + std::to_string(n); }

inline bool is_popup(std::string_view label) { return label.starts_with(popup_prefix); }

inline bool is_additional(std::string_view label) { return label.starts_with(additional_prefix) && !is_popup(label); }

}
