#pragma once
#include <string>
#include <vector>

#include "app/passkey/ceremony_start.h"
#include "app/passkey/requests.h"
#include "app/passkey/store.h"

namespace vorn::passkey {

// Finds the stored passkeys for the relying party, lets the user pick one when there are several,
// and signs with it on the runtime's pool once the user is verified. The store is only read.
// Answers through the start's Reply.
void get_assertion(const CeremonyStart& start, const GetOptions& options);

// The stored passkeys that may answer: this relying party's, passing the allow list (empty: all),
// newest first, equal creation times in store order.
std::vector<Passkey> plan_get(const Store& store, const std::string& rp_id, const std::vector<Descriptor>& allow);

// The user name, else the display name, else the relying party id.
std::string passkey_label(const Passkey& passkey);
// The passkey's creation time in the user's locale and time zone.
std::string saved_at(std::uint64_t created);
// One row per candidate: its label, with " · " and its creation time when another shares it.
std::vector<std::string> picker_labels(const std::vector<Passkey>& candidates);

}
