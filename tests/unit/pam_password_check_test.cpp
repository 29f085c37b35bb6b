// The login-password check through the real PAM stack, with PAM configuration folders of the
// test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pam_config.h"
#include "platform/pam/password_check.h"

namespace vorn::platform {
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
        {"vorn-test-password", right, true},
        {"vorn-test-password", "wrong", false},
        {"vorn-test-password", right + " ", false},
        {"vorn-test-password", "", false},  // never handed to PAM
        {"vorn-test-permit", "anything", true},
        {"vorn-test-deny", right, false},
        {"vorn-no-such-service", right, false},  // falls back to "other", which refuses
    };
    for (const auto& c : cases) {
        auto checked = check_login_password(config.service(c.service), c.password);
        EXPECT_EQ(checked.ok(), c.verified) << c.service << " / " << c.password << ": "
                                             << (checked.ok() ? "" : checked.error());
    }
}

TEST(PamPasswordCheck, AServiceWithoutAFileUsesOther) {
    test::TempFolder dir;
    std::string folder = dir.file("pam.d");
    ::mkdir(folder.c_str(), 0700);
    test::write_file(folder + "/other", "auth required pam_permit.so\naccount required pam_permit.so\n");
    EXPECT_TRUE(check_login_password({"vorn", folder}, "anything").ok());
    test::write_file(folder + "/vorn", "auth required pam_deny.so\naccount required pam_permit.so\n");
    EXPECT_FALSE(check_login_password({"vorn", folder}, "anything").ok());
}

TEST(PamPasswordCheck, TheProgramsOwnServiceName) {
    EXPECT_EQ(PamService{}.name, "vorn");
    EXPECT_FALSE(PamService{}.config_dir);
    EXPECT_FALSE(current_user_name().empty());
}

}
}
