/*
 * Tracks the one passkey ceremony that may run at a time. An atomic token records which ceremony
 * holds the authenticator, and a main-thread slot keeps its sheet, request number, view and auth
 * context so that a cancel can end it. claim_ceremony fills both. A Reply bound to the token
 * clears them when it answers or is dropped. cancel takes the slot's entry out, and end_ceremony
 * frees the token and tears down the entry's auth context and sheet. present ties each sheet to a
 * token, so a sheet that ends only clears its own ceremony.
 */
#include "app/passkey/ceremony.h"

#include <atomic>
#include <utility>

#include "app/passkey/replies.h"
#include "framework/main_thread.h"

namespace vorn::passkey {
namespace {

// 0 means no ceremony holds the authenticator; next_token starts at 1, so a claimed token is never
// 0.
std::atomic<std::uint64_t> current_token{0};
std::atomic<std::uint64_t> next_token{1};

// The ceremony in progress; main thread only.
std::optional<Ceremony>& slot() {
    static std::optional<Ceremony> ceremony;
    return ceremony;
}

void release_token(std::uint64_t token) {
    // Clears the current token only while it still equals `token`, so releasing an old ceremony
    // never frees a newer one's claim.
    std::uint64_t expected = token;
    current_token.compare_exchange_strong(expected, 0);
}

}

Reply::~Reply() { release(); }

void Reply::release() {
    if (token_ == 0) return;
    std::uint64_t token = std::exchange(token_, 0);
    release_token(token);
    // The slot is touched only on the main thread; a release from another thread frees the token
    // but leaves the slot's entry in place.
    if (kiln::is_main_thread() && slot() && slot()->token == token) slot().reset();
}

void Reply::send(const std::string& text) {
    release();
    if (auto block = std::move(block_)) {
        // A moved-from std::function is left unspecified, so it is emptied explicitly; a second
        // send then answers nothing.
        block_ = nullptr;
        block(text);
    }
}

void Reply::send_error(PasskeyError error) { send(error_reply(error)); }

std::optional<std::uint64_t> claim_ceremony(std::uint64_t request, const void* web_view) {
    std::uint64_t token = next_token.fetch_add(1);
    std::uint64_t idle = 0;
    // Succeeds only while no token is held; on failure the token taken by fetch_add is used up all
    // the same.
    if (!current_token.compare_exchange_strong(idle, token)) return std::nullopt;
    slot() = Ceremony{nullptr, request, web_view, token, nullptr};
    return token;
}

std::optional<Ceremony> cancel(const std::function<bool(const Ceremony&)>& filter) {
    if (!slot() || !filter(*slot())) return std::nullopt;
    std::optional<Ceremony> taken = std::move(slot());
    slot().reset();
    return taken;
}

void end_ceremony(Ceremony taken) {
    release_token(taken.token);
    if (taken.auth) taken.auth->invalidate();
    if (taken.sheet) taken.sheet->end();
}

bool is_stale(const Ceremony& ceremony) { return ceremony.sheet && ceremony.sheet->stale(); }

bool is_current(std::uint64_t token) { return slot() && slot()->token == token; }

void with_current(std::uint64_t token, const std::function<void(Ceremony&)>& change) {
    if (is_current(token)) change(*slot());
}

std::uint64_t current_ceremony() { return current_token.load(); }

void present(std::uint64_t token, platform::passkey::SheetContent content, GtkWindow* window,
             std::function<void(const platform::passkey::SheetOutcome&)> completion) {
    auto sheet = platform::passkey::Sheet::create(
        window, std::move(content),
        [token, completion = std::move(completion)](platform::passkey::SheetOutcome outcome) {
            // The sheet is dropped from the ceremony before completion runs, so a later
            // end_ceremony does not end it again.
            with_current(token, [](Ceremony& c) { c.sheet.reset(); });
            completion(outcome);
        });
    with_current(token, [&](Ceremony& c) { c.sheet = sheet; });
    sheet->show();
}

void inform(GtkWindow* window, std::string title, std::optional<std::string> informative, std::string button,
            ReplyPtr reply, PasskeyError error) {
    std::uint64_t token = reply->token();
    present(token, {std::move(title), std::move(informative), {}, {std::move(button)}}, window,
            [reply, error](const platform::passkey::SheetOutcome&) { reply->send_error(error); });
}

}
