#pragma once
#include "app/passkey/ceremony_start.h"
#include "app/passkey/requests.h"

namespace vorn::passkey {

// Checks the options, makes a key that needs the user's presence on the runtime's pool, and stores
// the new passkey before the page gets the registration. Answers through the start's Reply.
void create_passkey(const CeremonyStart& start, const CreateOptions& options);

}
