// The real start-up, fed with configuration texts from files so that end-to-end tests can
// point it at their own loopback servers, and with the switches no text can set.
// Usage: vorn-test-app [--extensions-dir DIR] [--use-config-identity] APP_CONFIG [FRAMEWORK_CONFIG]
// VORN_TEST_PAM_DIR names a PAM configuration folder of the test's own for the passkey prompt;
// VORN_WEBEXT_DIR the web-process module's folder and VORN_PASSWORD_CHECK the password-check
// program (the shipped program takes only its own).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/startup/run.h"

namespace {
bool read_file(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

int usage() {
    std::cerr << "usage: vorn-test-app [--extensions-dir DIR] [--use-config-identity] APP_CONFIG [FRAMEWORK_CONFIG]\n";
    return 2;
}
}

int main(int argc, char** argv) {
    vorn::startup::StartupSwitches switches;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--extensions-dir" && i + 1 < argc) switches.extensions_dir = argv[++i];
        else if (arg == "--use-config-identity") switches.use_config_identity = true;
        else files.push_back(argv[i]);
    }
    if (files.empty() || files.size() > 2) return usage();
    if (const char* pam = std::getenv("VORN_TEST_PAM_DIR")) switches.pam_config_dir = pam;
    if (const char* webext = std::getenv("VORN_WEBEXT_DIR"); webext && *webext) switches.webext_dir = webext;
    if (const char* check = std::getenv("VORN_PASSWORD_CHECK"); check && *check) switches.password_check = check;
    auto texts = vorn::startup::embedded_texts();
    if (!read_file(files[0], texts.app_config)) {
        std::cerr << "cannot read " << files[0] << "\n";
        return 2;
    }
    if (files.size() > 1 && !read_file(files[1], texts.framework_config)) {
        std::cerr << "cannot read " << files[1] << "\n";
        return 2;
    }
    vorn::startup::run_app(texts, switches);
}
