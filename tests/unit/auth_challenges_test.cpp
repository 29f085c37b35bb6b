// Which challenges the main window answers itself, and what its sign-in prompt says.
#include <gtest/gtest.h>

#include "app/auth/auth_challenges.h"
#include "app/auth/sign_in_dialog.h"

namespace vorn {
namespace {

// Each pair is checked in both orders, so same_host is also shown to be symmetric; trailing dots
// are dropped in any number, but a leading dot, an extra label or a space still differ, and names
// that are empty after dropping trailing dots never match.
TEST(AuthHosts, SameHostIgnoresCaseAndTrailingDotsOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"example.test", "example.test", true},
        {"Example.TEST", "example.test", true},
        {"example.test.", "example.test", true},
        {"example.test...", "EXAMPLE.test.", true},
        {"127.0.0.1", "127.0.0.1.", true},
        {"::1", "::1", true},
        {"127.0.0.1", "localhost", false},
        {"example.test", "www.example.test", false},
        {"example.test", "example.tes", false},
        {"example.test", ".example.test", false},
        {"exa mple.test", "example.test", false},
        {"example.test", "", false},
        {"", "", false},
        {".", "..", false},
        // Only ASCII letters fold: a dotless i is not an "I".
        {"\xc4\xb1.test", "I.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(auth::same_host(c.a, c.b), c.same);
        EXPECT_EQ(auth::same_host(c.b, c.a), c.same);
    }
}

// The heading keeps the host as given, with case and trailing dot; the first prompt names the
// realm or, when it is empty, "this server", while a retry gives the same text whatever the realm.
TEST(SignInTexts, FirstAskRetryAndRealm) {
    struct Case {
        const char* host;
        const char* realm;
        bool retry;
        auth::SignInTexts texts;
    } cases[] = {
        {"intranet.test", "Staff", false, {"Sign In to intranet.test", "Enter the username and password for Staff."}},
        {"intranet.test", "", false, {"Sign In to intranet.test", "Enter the username and password for this server."}},
        {"Intranet.Test.", "Staff", false, {"Sign In to Intranet.Test.", "Enter the username and password for Staff."}},
        {"intranet.test",
         "Staff",
         true,
         {"Couldn't Sign In to intranet.test", "The username or password was incorrect. Try again."}},
        {"intranet.test",
         "",
         true,
         {"Couldn't Sign In to intranet.test", "The username or password was incorrect. Try again."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.realm);
        auto texts = auth::sign_in_texts(c.host, c.realm, c.retry);
        EXPECT_EQ(texts.message, c.texts.message);
        EXPECT_EQ(texts.informative, c.texts.informative);
    }
}

}
}
