#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::passkey {

enum class PromptPurpose { Save, SignIn };

// The reason the presence prompt shows, in the user-interface language
// (0 English, 1 Simplified Chinese, 2 Traditional Chinese; anything else reads as English).
std::string prompt_reason(PromptPurpose purpose, std::string_view rp_id, std::uint8_t language);

}
