#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pam/pam_stack.h"
#include "util/result.h"

namespace vorn::platform::pam {

// The PAM service the login password is checked against. Without a file of that name in the
// configuration folder, PAM itself falls back to the system's "other" service.
struct PamService {
    std::string name = "vorn";
    std::optional<std::filesystem::path> config_dir;  // none: the system's /etc/pam.d
    // A stack that has not answered by then (a hung module or helper) is ended: the password
    // could not be checked.
    std::chrono::milliseconds time_limit{30000};
    // The program that runs the stack ("vorn-password-check", installed beside the web-process
    // module); empty: none, and no password can be checked.
    std::filesystem::path helper;
};

// Whether `password` is the login password of the user running the program, as screen lockers
// and polkit agents ask it: pam_authenticate, then pam_acct_mgmt. True: accepted; false: not
// accepted. An error when it could not be checked, naming the cause: the program that could not be
// started, PAM's own message, or the time limit. The stack runs in the helper program, started
// with exec in a process group of its own and given the password on its standard input; it ends at
// the time limit, or when this program dies, with every helper a module started. Blocks (PAM may
// delay a refusal on purpose): call it off the main thread.
Result<bool> check_login_password(const PamService& service, std::string_view password);

}
