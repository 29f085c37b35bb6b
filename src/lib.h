#pragma once
#include <string>

namespace vorn {

// The configuration texts the program starts from.
struct StartupTexts {
    std::string app_config;        // vorn.json
    std::string framework_config;  // the framework's own text
    std::string pam_config_dir;    // where the passkey password check finds its PAM service; empty: the system's
};
StartupTexts embedded_texts();

// The program's entry: starts the application from its embedded texts; never returns.
[[noreturn]] void run(int argc, char** argv);
// Starts the application from the given texts; never returns.
[[noreturn]] void run_app(const StartupTexts& texts);

}
