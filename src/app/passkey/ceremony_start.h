#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/passkey/authenticator.h"
#include "app/passkey/ceremony.h"
#include "app/passkey/page_origin.h"
#include "framework/window.h"

namespace vorn::passkey {

// What a create or get ceremony starts from once the channel has let it begin.
struct CeremonyStart {
    std::filesystem::path store_path;
    PageOrigin origin;
    kiln::Window window;  // the page's window
    std::uint64_t token = 0;
    ReplyPtr reply;  // bound to the token
    std::shared_ptr<Authenticator> authenticator;

    GtkWindow* page_window() const { return window.destroyed() ? nullptr : window.gtk_window(); }
};

}
