#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <gio/gio.h>

#include "framework/notify_message.h"
#include "util/result.h"

// Notify calls to the desktop's notification server, queued per connection so that a page's
// flood never puts more than a few on the bus at once nor leaves anything on screen that its
// caller was told failed.
namespace vorn::kiln {

// How long a notification may wait to be shown, queued and on the bus together.
inline constexpr std::chrono::milliseconds kNotifyTimeLimit{10000};
// Notify calls on the bus at once per connection; the rest wait in the order asked.
inline constexpr std::size_t kNotifyCallsInFlight = 8;
// Notifications waiting per connection; more are refused at once.
inline constexpr std::size_t kNotifyMostWaiting = 1000;
// How long an answer that comes after the time limit is still waited for, to take the
// notification back off the screen; its place on the bus is held until then.
inline constexpr std::chrono::milliseconds kNotifyLateAnswerWait{60000};

// The server's id for the notification, or why it is not shown.
using NotifyDone = std::function<void(Result<uint32_t>)>;
// Names one notification asked for; 0 names none.
using NotifyTicket = uint64_t;

// Asks the server whether it reads markup in bodies (once for each run of calls), then posts
// the notification. `done` runs once on the main thread, never from inside this call or
// withdraw_notify: with the server's id, or with a failure when there is no server, the server
// refused it, `time_limit` passed first, too many are waiting, or it was withdrawn. One the
// server shows after its time limit is closed again as soon as its id comes back. Main thread;
// elsewhere `done` fails at once and 0 is answered.
NotifyTicket call_notify(GDBusConnection* bus, NotifyRequest request, NotifyDone done,
                         std::chrono::milliseconds time_limit = kNotifyTimeLimit);

// One still waiting is never sent; one on the bus is closed as soon as the server answers with
// its id. Either way its `done` hears a failure. Nothing for a ticket already answered. Main thread.
void withdraw_notify(GDBusConnection* bus, NotifyTicket ticket);

}
