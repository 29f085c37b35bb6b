#pragma once
#include <string>

#include "platform/pam/password_check.h"
#include "program.h"

namespace vorn::test {

// A PAM configuration folder of the test's own (read through pam_start_confdir), so that the
// password check runs the real PAM stack without the machine's accounts:
// - "vorn-test-password", and "vorn" (the program's own name), accept kPassword only (pam_exec
//   reads the typed password);
// - "vorn-test-permit" accepts any password, "vorn-test-deny" none;
// - "vorn-test-broken" cannot check any: its module is missing;
// - "vorn-test-hang" never answers: its helper writes its process id to hang_pid_file() and
//   waits for ever;
// - "other", where PAM turns for a service without a file, refuses everything.
class PamConfig {
public:
    static constexpr const char* kPassword = "correct horse battery staple";

    PamConfig();
    // The service, checked by the password-check program the build made (VORN_PASSWORD_CHECK).
    platform::pam::PamService service(const std::string& name = "vorn-test-password") const;
    // From now on "vorn" never answers, as "vorn-test-hang".
    void hang_program_service();
    // From now on "vorn" cannot check, as "vorn-test-broken".
    void break_program_service();
    const std::string& folder() const { return folder_; }
    std::string hang_pid_file() const;

private:
    TempFolder dir_;
    std::string folder_;
};

}
