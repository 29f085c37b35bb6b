// The login-password check through the real PAM stack, with PAM configuration folders of the
// test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "file_text.h"
#include "pam_config.h"
#include "program.h"
#include "platform/pam/password_check.h"

namespace vorn::platform::pam {
namespace {

using test::PamConfig;

TEST(PamPasswordCheck, AnswersAsTheServiceDecides) {
    PamConfig config;
    struct Case {
        const char* service;
        std::string password;
        bool verified;
    };
    const std::string right = PamConfig::kPassword;
    const Case cases[] = {
        {"vorn-test-password", right, true},        {"vorn-test-password", "wrong", false},
        {"vorn-test-password", right + " ", false}, {"vorn-test-password", "", false},  // never handed to PAM
        {"vorn-test-permit", "anything", true},     {"vorn-test-deny", right, false},
        {"vorn-no-such-service", right, false},  // falls back to "other", which refuses
    };
    for (const auto& c : cases) {
        auto checked = check_login_password(config.service(c.service), c.password);
        EXPECT_EQ(checked.ok(), c.verified)
            << c.service << " / " << c.password << ": " << (checked.ok() ? "" : checked.error());
    }
}

TEST(PamPasswordCheck, AServiceWithoutAFileUsesOther) {
    test::TempFolder dir;
    std::string folder = dir.file("pam.d");
    ::mkdir(folder.c_str(), 0700);
    test::write_file(folder + "/other", "auth required pam_permit.so\naccount required pam_permit.so\n");
    PamService service{"vorn", folder, std::chrono::milliseconds(30000), std::getenv("VORN_PASSWORD_CHECK")};
    EXPECT_TRUE(check_login_password(service, "anything").ok());
    test::write_file(folder + "/vorn", "auth required pam_deny.so\naccount required pam_permit.so\n");
    EXPECT_FALSE(check_login_password(service, "anything").ok());
}

// The process is gone, or only its exit status is left for a parent to collect.
bool ended(int pid) {
    std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

TEST(PamPasswordCheck, AStackThatNeverAnswersEndsAtTheTimeLimitWithItsHelper) {
    PamConfig config;
    auto service = config.service("vorn-test-hang");
    service.time_limit = std::chrono::milliseconds(1500);
    auto started = std::chrono::steady_clock::now();
    auto checked = check_login_password(service, PamConfig::kPassword);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), "the PAM service vorn-test-hang did not answer in time");
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(10));
    // The helper had started, and was ended with the check.
    std::string pid = test::read_file(config.hang_pid_file());
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(test::wait_for([&] { return ended(std::stoi(pid)); }, std::chrono::seconds(5)));

    // Within its time a check answers as before.
    auto quick = config.service();
    quick.time_limit = std::chrono::milliseconds(10000);
    EXPECT_TRUE(check_login_password(quick, PamConfig::kPassword).ok());
    EXPECT_FALSE(check_login_password(quick, "wrong").ok());
}

TEST(PamPasswordCheck, WithoutItsProgramEveryPasswordIsRefused) {
    PamConfig config;
    auto missing = config.service("vorn-test-permit");
    missing.helper.clear();
    auto unknown = check_login_password(missing, "anything");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "the password check program is unknown");
    missing.helper = config.folder() + "/no-such-program";
    auto absent = check_login_password(missing, "anything");
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().rfind("cannot start " + config.folder() + "/no-such-program: ", 0), 0u) << absent.error();
    // A password longer than any is refused before it goes anywhere.
    EXPECT_FALSE(check_login_password(config.service("vorn-test-permit"), std::string(5000, 'a')).ok());
    EXPECT_TRUE(check_login_password(config.service("vorn-test-permit"), std::string(4096, 'a')).ok());
}

TEST(PamPasswordCheck, TheProgramsOwnServiceName) {
    EXPECT_EQ(PamService{}.name, "vorn");
    EXPECT_FALSE(PamService{}.config_dir);
    EXPECT_FALSE(current_user_name().empty());
}

}
}
