#pragma once
#include <functional>
#include <optional>
#include <string>

namespace vorn {

// What the sign-in prompt says.
struct SignInTexts {
    std::string message;
    std::string informative;

    bool operator==(const SignInTexts&) const = default;
};

struct SignInCredentials {
    std::string username;
    std::string password;
};

// Asks the user to sign in; none when they cancel. Runs on the main thread and returns once
// the user has answered. The program asks with a dialog; tests answer directly.
using SignInPrompt = std::function<std::optional<SignInCredentials>(const SignInTexts&)>;

// The texts for a challenge from `host` (as the server gave it) with `realm` (empty when it has
// none), after an earlier failed answer when `retry`.
SignInTexts sign_in_texts(const std::string& host, const std::string& realm, bool retry);

}
