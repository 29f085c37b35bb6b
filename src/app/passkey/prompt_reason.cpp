/*
 * Builds the presence prompt's reason by choosing the save or sign-in phrase for the language and
 * putting the relying party id where "{}" stands.
 */
#include "app/passkey/prompt_reason.h"

#include <array>

namespace vorn::passkey {
namespace {

// {} is the relying party id.
constexpr std::array<std::string_view, 3> kSave = {"save a passkey for {}", "为 {} 存储通行密钥", "為 {} 儲存通行密鑰"};
constexpr std::array<std::string_view, 3> kSignIn = {"sign in to {}", "登录 {}", "登入 {}"};

}

std::string prompt_reason(PromptPurpose purpose, std::string_view rp_id, std::uint8_t language) {
    const auto& table = purpose == PromptPurpose::Save ? kSave : kSignIn;
    // A language past the table's end falls back to index 0, so language 7 gives the English
    // phrase.
    std::string_view text = table[language < table.size() ? language : 0];
    std::size_t slot = text.find("{}");
    std::string out(text.substr(0, slot));
    out.append(rp_id);
    out.append(text.substr(slot + 2));
    return out;
}

}
