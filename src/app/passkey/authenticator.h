#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "platform/passkey/enclave.h"
#include "platform/passkey/presence.h"

typedef struct _GtkWindow GtkWindow;

namespace vorn::passkey {

// Makes the presence prompt of one key operation for the page's window.
using PresenceFactory = std::function<std::shared_ptr<platform::PresenceVerifier>(GtkWindow* page_window)>;

// The prompt the program shows: a modal dialog on the page's window in the user-interface language.
PresenceFactory dialog_presence();

// What the ceremonies share: the device-bound keys beside each store and the way to ask the
// user. Main thread only; the enclaves it hands out may be used from any thread.
class Authenticator {
public:
    explicit Authenticator(PresenceFactory presence) : presence_(std::move(presence)) {}

    // The keys kept beside the store at `store_path`.
    std::shared_ptr<platform::Enclave> enclave_for(const std::filesystem::path& store_path);
    // Whether keys can be made on this machine: probed once per process, then remembered.
    bool available(const std::filesystem::path& store_path);
    std::shared_ptr<platform::PresenceVerifier> presence(GtkWindow* page_window) const;

private:
    PresenceFactory presence_;
    std::map<std::filesystem::path, std::shared_ptr<platform::Enclave>> enclaves_;
};

}
