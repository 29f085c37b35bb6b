// A bare application for the single-instance test, which starts it more than once.
// Usage: vorn-single-instance-app APP_ID LOG_FILE [--several]
// Writes "ready" to the log when it runs as the first instance and "second launch" when another
// start reaches it, then exits. With --several it has no single-instance plugin.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "framework/builder.h"
#include "framework/plugins/single_instance.h"

namespace {
void note(const std::string& log, const std::string& line) {
    std::ofstream(log, std::ios::app) << line << " " << getpid() << "\n";
}
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: vorn-single-instance-app APP_ID LOG_FILE [--several]\n";
        return 2;
    }
    std::string id = argv[1], log = argv[2];
    bool several = argc > 3 && std::strcmp(argv[3], "--several") == 0;
    vorn::kiln::Builder builder;
    if (!several) {
        builder.plugin(vorn::kiln::make_single_instance_plugin([log](vorn::kiln::App app) {
            note(log, "second-launch");
            app.exit(0);
        }));
    }
    builder.setup([log](vorn::kiln::App) {
        note(log, "ready");
        return vorn::success();
    });
    if (const char* webext = std::getenv("VORN_WEBEXT_DIR")) builder.web_extensions_dir(webext);
    auto application = builder.build({id, "Probe", "0.1.0", false});
    if (!application) {
        std::cerr << application.error() << "\n";
        return 1;
    }
    return application->run([](vorn::kiln::App, vorn::kiln::RunEvent&) {});
}
