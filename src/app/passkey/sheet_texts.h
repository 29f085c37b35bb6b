/*
 * Holds the three-language wording of the sign-in picker, the notices for a missing or an already
 * existing passkey, and the password presence prompt. Each is a ThreeForms constant with one form
 * per language, read through sheet_text. Titles that carry "{}" get the relying party id; the
 * others are shown as they stand.
 */
#pragma once
#include <string>
#include <string_view>

#include "app/common/ui_language.h"

namespace vorn::passkey {

// Texts of the passkey sheets and the presence prompt; "{}" stands for the relying party id.
inline constexpr common::ThreeForms kPickerTitle{"Sign In to {}", "登录 {}", "登入 {}"};
inline constexpr common::ThreeForms kPickerConfirm{"Continue", "继续", "繼續"};
inline constexpr common::ThreeForms kPickerCancel{"Cancel", "取消", "取消"};
// Shown when this app's store holds no passkey for the relying party.
inline constexpr common::ThreeForms kNoPasskeyTitle{"No Passkey for {}", "这个应用里没有 {} 的通行密钥",
                                                    "這個應用程式裡沒有 {} 的通行密鑰"};
// The body of the no-passkey notice: it points the user to another way of signing in, since only
// this app's passkeys can be used.
inline constexpr common::ThreeForms kNoPasskeyText{
    "Passkeys kept by other programs or devices can't be used in this app. Sign in another way, then add a "
    "passkey in the site's settings.",
    "其他程序或设备里的通行密钥在这里用不了，可以先用其他方式登录，再到网站设置里添加通行密钥。",
    "其他程式或裝置裡的通行密鑰在這裡無法使用，可以先用其他方式登入，再到網站設定裡加入通行密鑰。"};
// Shown when a create request meets a passkey this app already keeps for the relying party.
inline constexpr common::ThreeForms kExistingPasskeyTitle{
    "This App Already Has a Passkey for {}", "这个应用里已经有 {} 的通行密钥", "這個應用程式裡已經有 {} 的通行密鑰"};
inline constexpr common::ThreeForms kNoticeButton{"OK", "好", "好"};
inline constexpr common::ThreeForms kPresenceAllow{"Allow", "允许", "允許"};
inline constexpr common::ThreeForms kPresenceCancel{"Cancel", "取消", "取消"};
// The presence prompt's instruction, shown with the Allow and Cancel buttons above.
inline constexpr common::ThreeForms kPresenceInstruction{"Enter your login password to allow this.",
                                                         "输入登录密码以允许此操作。", "輸入登入密碼以允許此操作。"};
// Shown while the entered password is being checked.
inline constexpr common::ThreeForms kPresenceChecking{"Checking the password…", "正在检查密码…", "正在檢查密碼…"};
// Shown after a rejected password, so the user can enter it again.
inline constexpr common::ThreeForms kPresenceTryAgain{"That password was not accepted. Try again.",
                                                      "密码不正确，请再试一次。", "密碼不正確，請再試一次。"};
// Shown when the check itself could not run, as distinct from a wrong password.
inline constexpr common::ThreeForms kPresenceUnchecked{"The password could not be checked.", "无法检查密码。",
                                                       "無法檢查密碼。"};

// `form` in `language` with the relying party id in place of "{}".
std::string sheet_text(const common::ThreeForms& form, common::UiLanguage language, std::string_view rp_id = {});

}
