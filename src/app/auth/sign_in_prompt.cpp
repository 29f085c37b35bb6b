/*
 * Chooses the prompt's title and explanation: a retry says the last answer failed; otherwise the
 * explanation names the realm when the server gave one.
 */
#include "app/auth/sign_in_prompt.h"

namespace vorn::auth {

SignInTexts sign_in_texts(const std::string& host, const std::string& realm, bool retry) {
    if (retry) return {"Couldn't Sign In to " + host, "The username or password was incorrect. Try again."};
    if (realm.empty()) return {"Sign In to " + host, "Enter the username and password for this server."};
    return {"Sign In to " + host, "Enter the username and password for " + realm + "."};
}

}
