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

// What a check answered, as the table below names it.
enum class Answer { Accepted, NotAccepted, Unchecked };

// An error Result means the check could not run; otherwise the held bool tells accepted from
// refused.
Answer answer_of(const Result<bool>& checked) {
    if (!checked) return Answer::Unchecked;
    return *checked ? Answer::Accepted : Answer::NotAccepted;
}

// Feeds failure messages, including the error text when there is one.
std::string describe(const Result<bool>& checked) {
    if (!checked) return "could not check: " + checked.error();
    return *checked ? "accepted" : "not accepted";
}

TEST(PamPasswordCheck, AnswersAsTheServiceDecides) {
    // PamConfig provides a PAM configuration folder of the test's own, and config.service(name)
    // gives a PamService that looks there.
    PamConfig config;
    struct Case {
        const char* service;
        std::string password;
        Answer answer;
    };
    // The one password vorn-test-password accepts. Appending a single space is enough to be
    // refused, so the comparison is exact.
    const std::string right = PamConfig::kPassword;
    const Case cases[] = {
        {"vorn-test-password", right, Answer::Accepted},
        {"vorn-test-password", "wrong", Answer::NotAccepted},
        {"vorn-test-password", right + " ", Answer::NotAccepted},
        {"vorn-test-password", "", Answer::NotAccepted},  // never handed to PAM
        {"vorn-test-permit", "anything", Answer::Accepted},
        {"vorn-test-deny", right, Answer::NotAccepted},
        {"vorn-no-such-service", right, Answer::NotAccepted},  // falls back to "other", which refuses
        {"vorn-test-broken", right, Answer::Unchecked},
    };
    for (const auto& c : cases) {
        auto checked = check_login_password(config.service(c.service), c.password);
        EXPECT_EQ(answer_of(checked), c.answer) << c.service << " / " << c.password << ": " << describe(checked);
    }
}

TEST(PamPasswordCheck, AServiceWithoutAFileUsesOther) {
    test::TempFolder dir;
    std::string folder = dir.file("pam.d");
    ::mkdir(folder.c_str(), 0700);
    // This folder holds only "other", which permits. A service named vorn with no file of its own
    // falls back to it; once a vorn file exists, that file decides and denies.
    test::write_file(folder + "/other", "auth required pam_permit.so\naccount required pam_permit.so\n");
    // Name, configuration folder, a 30 s limit, and a last field read from VORN_PASSWORD_CHECK.
    PamService service{"vorn", folder, std::chrono::milliseconds(30000), std::getenv("VORN_PASSWORD_CHECK")};
    EXPECT_EQ(answer_of(check_login_password(service, "anything")), Answer::Accepted);
    test::write_file(folder + "/vorn", "auth required pam_deny.so\naccount required pam_permit.so\n");
    EXPECT_EQ(answer_of(check_login_password(service, "anything")), Answer::NotAccepted);
}

// The process is gone, or only its exit status is left for a parent to collect.
bool ended(int pid) {
    // In /proc/<pid>/stat the state letter sits two characters past the last ")". rfind is used
    // because the command name inside the parentheses may itself hold ")". For example, in "123
    // (sh) Z", ")" is at index 7 and index 9 holds "Z". An empty read means the process is gone.
    std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

// The right password, whenever the check cannot run, is never answered "not accepted": the answer
// says it could not be checked and names the cause.
TEST(PamPasswordCheck, ACheckThatCannotRunIsNeverAWrongPassword) {
    // Four ways the check cannot run: a helper path that does not exist, no helper at all, a stack
    // that fails, and a stack that hangs past a 1.5 s limit.
    PamConfig config;
    auto missing = config.service("vorn-test-permit");
    missing.helper = config.folder() + "/no-such-program";
    auto unknown = config.service("vorn-test-permit");
    unknown.helper.clear();
    auto hung = config.service("vorn-test-hang");
    hung.time_limit = std::chrono::milliseconds(1500);
    struct Case {
        const char* name;
        PamService service;
        std::string cause;  // how the error begins
    };
    const Case cases[] = {
        {"program missing", missing, "cannot start " + config.folder() + "/no-such-program: No such file or directory"},
        {"no program", unknown, "the password check program is unknown"},
        {"stack cannot answer", config.service("vorn-test-broken"),
         "the PAM service vorn-test-broken could not check the password: "},
        {"stack hangs", hung, "the PAM service vorn-test-hang did not answer within 1500 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = std::chrono::steady_clock::now();
        auto checked = check_login_password(c.service, PamConfig::kPassword);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(answer_of(checked), Answer::Unchecked) << describe(checked);
        // rfind with position 0 equals 0 only when the error starts with the cause.
        EXPECT_EQ(checked.error().rfind(c.cause, 0), 0u) << checked.error();
        EXPECT_LT(took, std::chrono::seconds(10));
    }
    // PAM's own message for the missing module.
    auto broken = check_login_password(config.service("vorn-test-broken"), PamConfig::kPassword);
    // The broken service's error must carry PAM's own text after the fixed prefix, not the prefix
    // alone.
    ASSERT_FALSE(broken.ok());
    EXPECT_GT(broken.error().size(),
              std::string("the PAM service vorn-test-broken could not check the password: ").size());
}

TEST(PamPasswordCheck, AStackThatNeverAnswersEndsAtTheTimeLimitWithItsHelper) {
    PamConfig config;
    auto service = config.service("vorn-test-hang");
    // 2000 ms is reported as "2 s", while 1500 ms above stays "1500 ms". The check must wait at
    // least the full limit and still return well under 10 s.
    service.time_limit = std::chrono::milliseconds(2000);
    auto started = std::chrono::steady_clock::now();
    auto checked = check_login_password(service, PamConfig::kPassword);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), "the PAM service vorn-test-hang did not answer within 2 s");
    EXPECT_GE(took, std::chrono::milliseconds(2000));
    EXPECT_LT(took, std::chrono::seconds(10));
    // The helper had started, and was ended with the check.
    std::string pid = test::read_file(config.hang_pid_file());
    // The hanging stack writes its helper's pid to this file. Ending may take a moment, so the
    // wait allows 5 s, and a zombie counts as ended.
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(test::wait_for([&] { return ended(std::stoi(pid)); }, std::chrono::seconds(5)));

    // Within its time a check answers as before.
    auto quick = config.service();
    // The service with no name still checks normally after a timed-out check.
    quick.time_limit = std::chrono::milliseconds(10000);
    EXPECT_EQ(answer_of(check_login_password(quick, PamConfig::kPassword)), Answer::Accepted);
    EXPECT_EQ(answer_of(check_login_password(quick, "wrong")), Answer::NotAccepted);
}

TEST(PamPasswordCheck, APasswordLongerThanAnyIsNotAcceptedUnsent) {
    PamConfig config;
    // The permit service accepts anything, so refusal here means the 5000-byte password was
    // refused before PAM ran, while 4096 bytes still pass through.
    EXPECT_EQ(answer_of(check_login_password(config.service("vorn-test-permit"), std::string(5000, 'a'))),
              Answer::NotAccepted);
    EXPECT_EQ(answer_of(check_login_password(config.service("vorn-test-permit"), std::string(4096, 'a'))),
              Answer::Accepted);
}

TEST(PamPasswordCheck, TheProgramsOwnServiceName) {
    // By default the service is "vorn" with no configuration folder of its own.
    EXPECT_EQ(PamService{}.name, "vorn");
    EXPECT_FALSE(PamService{}.config_dir);
    EXPECT_FALSE(current_user_name().empty());
}

}
}
