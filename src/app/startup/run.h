#pragma once
#include <optional>
#include <string>

namespace vorn::startup {

// The configuration texts the program starts from.
struct StartupTexts {
    std::string app_config;        // vorn.json
    std::string framework_config;  // the framework's own text
};
StartupTexts embedded_texts();

// What no configuration key can switch on; only code that starts the library sets these.
struct StartupSwitches {
    std::optional<std::string> extensions_dir;  // runs the unpacked extensions in this folder
    bool use_config_identity = false;           // login item and identity from the framework text
    std::optional<std::string> pam_config_dir;  // the passkey password check's PAM folder; none: the system's
    std::optional<std::string> webext_dir;      // the web-process module's folder; none: the program's own
    std::optional<std::string> password_check;  // the password-check program; none: the program's own
};

// The program's entry: starts the application from its embedded texts; never returns.
[[noreturn]] void run(int argc, char** argv);
// Starts the application from the given texts with the command line `argc`/`argv` (none: no
// options); never returns.
[[noreturn]] void run_app(const StartupTexts& texts, const StartupSwitches& switches = {}, int argc = 0,
                          char** argv = nullptr);

}
