#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorn::platform::pam {

// Runs the PAM stack of `service` for `user` with `password`, as screen lockers and polkit agents
// ask it: pam_authenticate, then pam_acct_mgmt. `config_dir` none: the system's /etc/pam.d.
// True when the stack accepts the password, false when it refuses it; an error, with PAM's own
// message, when it could not check it (it cannot start, a module is missing or cannot read what it
// needs). Loads modules, which may start helpers and block: only the password-check program calls it.
Result<bool> run_pam_stack(const std::string& service, const std::optional<std::string>& config_dir,
                           const std::string& user, std::string_view password);

// The name of the user running the program; empty when the system does not know it.
std::string current_user_name();

}
