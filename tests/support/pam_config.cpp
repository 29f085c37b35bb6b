#include "pam_config.h"

#include <sys/stat.h>

#include <cstdlib>

#include "file_text.h"

namespace vorn::test {

PamConfig::PamConfig() : folder_(dir_.path() + "/pam.d") {
    ::mkdir(folder_.c_str(), 0700);
    // pam_exec hands the password over on standard input, ended by a NUL byte.
    std::string check = dir_.file("check-password.sh");
    write_file(check, std::string("#!/bin/sh\n[ \"$(/usr/bin/tr -d '\\000')\" = '") + kPassword + "' ]\n");
    ::chmod(check.c_str(), 0700);
    const std::string account = "account required pam_permit.so\n";
    // As a system's stack answers a wrong password: the check's failure skips nothing, and
    // pam_deny refuses (pam_exec alone would report its program's failure as a system error).
    const std::string password = "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok " + check +
                                 "\nauth requisite pam_deny.so\nauth required pam_permit.so\n" + account;
    write_file(folder_ + "/vorn-test-password", password);
    write_file(folder_ + "/vorn", password);
    write_file(folder_ + "/vorn-test-permit", "auth required pam_permit.so\n" + account);
    write_file(folder_ + "/vorn-test-deny", "auth required pam_deny.so\n" + account);
    write_file(folder_ + "/other", "auth required pam_deny.so\naccount required pam_deny.so\n");
    write_file(folder_ + "/vorn-test-broken", "auth required pam_vorn_no_such_module.so\n" + account);
    // A helper that never answers, and says who it is first.
    std::string hang = dir_.file("hang.sh");
    write_file(hang, "#!/bin/sh\necho $$ > " + hang_pid_file() + "\nexec sleep 100000\n");
    ::chmod(hang.c_str(), 0700);
    write_file(folder_ + "/vorn-test-hang", "auth required pam_exec.so quiet expose_authtok " + hang + "\n" + account);
}

platform::pam::PamService PamConfig::service(const std::string& name) const {
    platform::pam::PamService service{name, folder_};
    if (const char* helper = std::getenv("VORN_PASSWORD_CHECK")) service.helper = helper;
    return service;
}

void PamConfig::hang_program_service() { write_file(folder_ + "/vorn", read_file(folder_ + "/vorn-test-hang")); }

void PamConfig::break_program_service() { write_file(folder_ + "/vorn", read_file(folder_ + "/vorn-test-broken")); }

std::string PamConfig::hang_pid_file() const { return dir_.path() + "/hang.pid"; }

}
