// The real start-up, fed with configuration texts from files so that end-to-end tests can
// point it at their own loopback servers. Usage: vorn-test-app APP_CONFIG [FRAMEWORK_CONFIG]
// VORN_TEST_PAM_DIR names a PAM configuration folder of the test's own for the passkey prompt.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lib.h"

namespace {
bool read_file(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: vorn-test-app APP_CONFIG [FRAMEWORK_CONFIG]\n";
        return 2;
    }
    auto texts = vorn::embedded_texts();
    if (!read_file(argv[1], texts.app_config)) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    if (argc > 2 && !read_file(argv[2], texts.framework_config)) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 2;
    }
    if (const char* pam = std::getenv("VORN_TEST_PAM_DIR")) texts.pam_config_dir = pam;
    vorn::run_app(texts);
}
