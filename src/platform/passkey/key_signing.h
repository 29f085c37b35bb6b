#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "framework/app.h"
#include "platform/passkey/enclave.h"
#include "platform/passkey/presence.h"
#include "util/bytes.h"

namespace vorn::platform::passkey {

// The answer of one signature, on the main loop: the DER signature, or none on any failure (a
// missing device key, altered or foreign token data, a refused prompt, a wrong password, an
// invalidated context), each of which wrote its line.
using SignatureDone = std::function<void(std::optional<Bytes>)>;

// Signs `message` with the key in `token_data`. The device key is readied on the main loop (a
// locked keyring unlocked through the desktop's prompt, no longer waited for once `context` is
// invalidated);
// then the key is rebuilt on the runtime's pool; the
// user is asked on the main thread when the key requires it; the signature is made on the pool
// again. No pool worker waits for the user. Main thread; `done` runs on the main loop (at once
// when not even the first task can be queued).
void sign_with_key(const kiln::App& app, std::shared_ptr<Enclave> enclave, Bytes token_data,
                   std::shared_ptr<AuthContext> context, Bytes message, SignatureDone done);

// The part after the rebuild, for a key already rebuilt on the pool (none: the rebuild failed).
void sign_when_verified(const kiln::App& app, std::shared_ptr<const SigningKey> key,
                        std::shared_ptr<AuthContext> context, Bytes message, SignatureDone done);

}
