#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/passkey/passkey_error.h"
#include "platform/passkey/presence.h"
#include "platform/passkey/sheet.h"

typedef struct _GtkWindow GtkWindow;

namespace vorn::passkey {

// At most one create or get ceremony runs at a time. CURRENT_CEREMONY (any thread) says which
// one holds the authenticator; the slot (main thread only) holds what a cancel needs to end it.

// The pending answer to one message. Sending releases its ceremony and answers once; a Reply
// dropped unsent releases its ceremony without answering.
class Reply {
public:
    explicit Reply(std::function<void(std::string)> block) : block_(std::move(block)) {}
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // From now on every answer ends the ceremony with this token.
    void bind(std::uint64_t token) { token_ = token; }
    std::uint64_t token() const { return token_; }
    // Gives up the claim on its ceremony without answering; a newer ceremony is never touched.
    void release();

    void send(const std::string& text);
    void send_error(PasskeyError error);

private:
    std::function<void(std::string)> block_;
    std::uint64_t token_ = 0;
};
using ReplyPtr = std::shared_ptr<Reply>;

struct Ceremony {
    std::shared_ptr<platform::passkey::Sheet> sheet;  // while one of its sheets is up
    std::uint64_t request = 0;                        // the page's request number; a cancel names it
    const void* web_view = nullptr;                   // the posting view, compared by identity only
    std::uint64_t token = 0;
    std::shared_ptr<platform::passkey::AuthContext> auth;  // of the key operation in progress
};

// Takes a token and claims the authenticator with it; none (the token used up all the same)
// while another ceremony holds it. On success the slot holds a fresh ceremony.
std::optional<std::uint64_t> claim_ceremony(std::uint64_t request, const void* web_view);

// Takes the slot's ceremony out when `filter` accepts it.
std::optional<Ceremony> cancel(const std::function<bool(const Ceremony&)>& filter);
// Frees the authenticator, fails its key operation and ends its sheet; whoever holds its Reply
// answers later.
void end_ceremony(Ceremony taken);
// A ceremony whose sheet's window can no longer be answered.
bool is_stale(const Ceremony& ceremony);

bool is_current(std::uint64_t token);
// Applies `change` to the slot's ceremony only when it carries `token`.
void with_current(std::uint64_t token, const std::function<void(Ceremony&)>& change);
// The token of the ceremony holding the authenticator; 0 when none.
std::uint64_t current_ceremony();

// Shows `content` as a sheet on `window` for the ceremony `token`; `completion` runs once when it
// ends, told whether it ended with its first button (and the chosen row, if any).
void present(std::uint64_t token, platform::passkey::SheetContent content, GtkWindow* window,
             std::function<void(const platform::passkey::SheetOutcome&)> completion);
// A one-button notice; when it is dismissed, the request is answered with `error`.
void inform(GtkWindow* window, std::string title, std::optional<std::string> informative, std::string button,
            ReplyPtr reply, PasskeyError error);

}
