// The addresses the shell plugin's "open" accepts from a page.
#include <gtest/gtest.h>

#include "framework/plugins/shell.h"

namespace vorn::kiln {
namespace {

// Accepted: http and https, in any letter case, with a host, which may be an IP address or a
// bracketed IPv6 address with a port. mailto and tel are accepted when something follows the
// colon.
TEST(ShellScope, OpensWebMailAndPhoneAddresses) {
    for (const char* path :
         {"https://127.0.0.1/path?q=1#top", "http://localhost:3000", "HTTPS://localhost/", "http://[::1]:8080/x",
          "mailto:someone@localhost", "mailto:a@localhost?subject=Hi%20there", "tel:+4912345678", "tel:0301234"})
        EXPECT_TRUE(shell_may_open(path)) << path;
}

// Refused: other schemes, bare paths and commands, a missing or empty host, a space in the host,
// control characters, and leading white space.
TEST(ShellScope, RefusesEverythingElse) {
    for (const char* path : {"", "file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi", "ftp://localhost/",
                             "smb://localhost/share", "/usr/bin/xterm", "xterm", "https://", "http:localhost",
                             "https:///path", "mailto:", "tel:", "https://local host/", "http://localhost/\nx",
                             "http://localhost/\tx", " https://localhost/", "vorn://localhost/", "about:blank"})
        EXPECT_FALSE(shell_may_open(path)) << path;
}

}
}
