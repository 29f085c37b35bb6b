#pragma once
#include <nlohmann/json.hpp>

#include <string>

#include "temp_folder.h"

// The independent WebAuthn library (tests/webauthn-verifier, run with node) that checks what
// our authenticator produced.
namespace vorn::test {

// Whether the verifier's packages are installed (scripts/install-deps.sh installs them).
bool verifier_installed();

// The verifier's answer to `request`, whose text is written into `scratch_folder` first; a
// discarded value when the verifier gives no JSON.
nlohmann::json run_verifier(const std::string& scratch_folder, const nlohmann::json& request);
inline nlohmann::json run_verifier(const TempFolder& scratch, const nlohmann::json& request) {
    return run_verifier(scratch.path(), request);
}

}
