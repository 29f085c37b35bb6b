#include "webauthn_verifier.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "file_text.h"

namespace vorn::test {

namespace {

std::filesystem::path verifier_folder() {
    const char* source = std::getenv("VORN_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/webauthn-verifier";
}

}

bool verifier_installed() { return std::filesystem::exists(verifier_folder() / "node_modules/@simplewebauthn/server"); }

nlohmann::json run_verifier(const std::string& scratch_folder, const nlohmann::json& request) {
    static std::atomic<int> runs = 0;
    std::string input = scratch_folder + "/verify-" + std::to_string(runs++) + ".json";
    write_file(input, request.dump());
    std::string command = "cd '" + verifier_folder().string() + "' && node verify.mjs < '" + input + "'";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return nlohmann::json::parse(output, nullptr, false);
}

}
