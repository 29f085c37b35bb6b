#include "framework/notify_call.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/main_thread.h"
#include "util/gobject_ptr.h"

namespace vorn::kiln {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

using Clock = std::chrono::steady_clock;

// Failures are reported a few at a time, so that thousands falling due together never hold the
// main loop in one go.
constexpr std::size_t kSettledPerTurn = 200;

// No one owns the server's name and the bus could not start one: Notify would fail the same way,
// after carrying the picture across the bus.
bool no_server(const GError* error) {
    return error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

int timeout_ms(std::chrono::milliseconds duration) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, G_MAXINT));
}

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// The calls of one connection. Main thread only.
class NotifyQueue {
public:
    explicit NotifyQueue(GObjectPtr<GDBusConnection> bus) : bus_(std::move(bus)) {}
    NotifyQueue(const NotifyQueue&) = delete;
    NotifyQueue& operator=(const NotifyQueue&) = delete;

    NotifyTicket add(NotifyRequest request, NotifyDone done, std::chrono::milliseconds limit) {
        if (waiting_.size() >= kNotifyMostWaiting) {
            fail(std::move(done), "too many notifications are waiting to be shown");
            arm();
            return 0;
        }
        NotifyTicket ticket = next_++;
        auto deadline = deadlines_.emplace(Clock::now() + limit, Due{ticket, limit});
        waiting_.emplace(ticket, Waiting{std::move(request), std::move(done), deadline});
        pump();
        arm();
        return ticket;
    }

    void withdraw(NotifyTicket ticket) {
        if (auto it = waiting_.find(ticket); it != waiting_.end()) {
            deadlines_.erase(it->second.deadline);
            fail(std::move(it->second.done), "withdrawn before it was sent");
            waiting_.erase(it);
            pump();
            arm();
        } else if (auto flight = flying_.find(ticket); flight != flying_.end()) {
            flight->second.withdrawn = true;
        }
    }

private:
    struct Due {
        NotifyTicket ticket;
        std::chrono::milliseconds limit;
    };
    using Deadlines = std::multimap<Clock::time_point, Due>;
    struct Waiting {
        NotifyRequest request;
        NotifyDone done;
        Deadlines::iterator deadline;
    };
    // A call on the bus. `done` is empty once it has heard, the time limit having passed.
    struct Flight {
        NotifyDone done;
        std::optional<Deadlines::iterator> deadline;
        bool withdrawn = false;
    };
    struct CallOf {
        NotifyQueue* queue;
        NotifyTicket ticket;
    };
    enum class Capabilities { unknown, asking, known };

    // Sends what waits while there is room on the bus, once the server's capabilities are known.
    // A run of calls ends when nothing waits or flies: the next asks again, since the server may
    // have changed meanwhile.
    void pump() {
        if (waiting_.empty()) {
            if (flying_.empty() && capabilities_ == Capabilities::known) capabilities_ = Capabilities::unknown;
            return;
        }
        if (capabilities_ == Capabilities::unknown) return ask_capabilities();
        if (capabilities_ == Capabilities::asking) return;
        while (flying_.size() < kNotifyCallsInFlight && !waiting_.empty()) {
            auto node = waiting_.extract(waiting_.begin());
            send(node.key(), std::move(node.mapped()));
        }
    }

    void send(NotifyTicket ticket, Waiting waiting) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waiting.deadline->first - Clock::now());
        GVariant* parameters = notify_parameters(waiting.request, body_markup_);
        flying_.emplace(ticket, Flight{std::move(waiting.done), waiting.deadline, false});
        // The bus's own limit lets a late answer still come back, so that it can be taken back.
        g_dbus_connection_call(bus_.get(), kName, kPath, kName, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE,
                               timeout_ms(std::max(left, std::chrono::milliseconds{0}) + kNotifyLateAnswerWait),
                               nullptr, &NotifyQueue::answered, new CallOf{this, ticket});
    }

    static void answered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CallOf> call(static_cast<CallOf*>(data));
        GErrorSlot error;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        call->queue->on_answer(call->ticket, reply.get(), error.get());
    }

    void on_answer(NotifyTicket ticket, GVariant* reply, const GError* error) {
        auto it = flying_.find(ticket);
        if (it == flying_.end()) return;
        Flight flight = std::move(it->second);
        flying_.erase(it);
        if (flight.deadline) deadlines_.erase(*flight.deadline);
        std::optional<uint32_t> id;
        if (reply && g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)"))) {
            guint32 value = 0;
            g_variant_get(reply, "(u)", &value);
            id = value;
        }
        // Its caller was told it failed, or no longer wants it: it must not stay on screen.
        if (id && (!flight.done || flight.withdrawn)) close_on_server(*id);
        if (flight.done) {
            if (flight.withdrawn) flight.done(Err{std::string("withdrawn before the server showed it")});
            else if (id) flight.done(*id);
            else flight.done(Err{std::string(error ? error->message : "the server gave no id")});
        }
        pump();
        arm();
    }

    void ask_capabilities() {
        capabilities_ = Capabilities::asking;
        g_dbus_connection_call(
            bus_.get(), kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
            timeout_ms(kNotifyTimeLimit), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                GErrorSlot error;
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                static_cast<NotifyQueue*>(self)->on_capabilities(reply.get(), error.get());
            },
            this);
    }

    // A server without the call, or one that answers oddly, is taken to read plain text.
    void on_capabilities(GVariant* reply, const GError* error) {
        if (no_server(error)) {
            // What waits now is refused; what comes later asks again.
            capabilities_ = Capabilities::unknown;
            for (auto& [ticket, waiting] : waiting_) {
                deadlines_.erase(waiting.deadline);
                fail(std::move(waiting.done), error->message);
            }
            waiting_.clear();
        } else {
            body_markup_ = announces_body_markup(reply);
            capabilities_ = Capabilities::known;
            pump();
        }
        arm();
    }

    // Reported from the queue's own turn of the main loop, never from inside the caller's call.
    void fail(NotifyDone done, std::string why) { failures_.emplace_back(std::move(done), std::move(why)); }

    void expire(Deadlines::iterator due) {
        auto [ticket, limit] = due->second;
        deadlines_.erase(due);
        std::string why = "the notification server did not show it within " + duration_text(limit);
        if (auto it = waiting_.find(ticket); it != waiting_.end()) {
            auto done = std::move(it->second.done);
            waiting_.erase(it);
            done(Err{why});
        } else if (auto flight = flying_.find(ticket); flight != flying_.end()) {
            flight->second.deadline.reset();
            auto done = std::exchange(flight->second.done, nullptr);
            done(Err{why});
        }
    }

    void fall_due() {
        timer_ = 0;
        std::size_t handled = 0;
        for (; handled < kSettledPerTurn && !failures_.empty(); ++handled) {
            auto [done, why] = std::move(failures_.front());
            failures_.pop_front();
            done(Err{why});
        }
        auto now = Clock::now();
        for (; handled < kSettledPerTurn && !deadlines_.empty() && deadlines_.begin()->first <= now; ++handled)
            expire(deadlines_.begin());
        pump();
        arm();
    }

    // One timer for the earliest thing to do.
    void arm() {
        std::optional<Clock::time_point> due;
        if (!failures_.empty()) due = Clock::now();
        else if (!deadlines_.empty()) due = deadlines_.begin()->first;
        if (timer_ && due && armed_for_ <= *due) return;
        if (timer_) g_source_remove(std::exchange(timer_, 0));
        if (!due) return;
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
        armed_for_ = *due;
        timer_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)),
            [](gpointer self) -> gboolean {
                static_cast<NotifyQueue*>(self)->fall_due();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    void close_on_server(uint32_t id) {
        g_dbus_connection_call(bus_.get(), kName, kPath, kName, "CloseNotification", g_variant_new("(u)", id), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    GObjectPtr<GDBusConnection> bus_;
    std::map<NotifyTicket, Waiting> waiting_;  // in the order asked
    std::map<NotifyTicket, Flight> flying_;
    Deadlines deadlines_;  // of every call whose caller has not heard yet
    std::deque<std::pair<NotifyDone, std::string>> failures_;
    Capabilities capabilities_ = Capabilities::unknown;
    bool body_markup_ = false;
    guint timer_ = 0;
    Clock::time_point armed_for_;
    NotifyTicket next_ = 1;
};

// Kept for the process, as the connections they hold: answers and timers call back into them.
std::map<GDBusConnection*, std::unique_ptr<NotifyQueue>>& queues() {
    static auto* all = new std::map<GDBusConnection*, std::unique_ptr<NotifyQueue>>();
    return *all;
}

}

NotifyTicket call_notify(GDBusConnection* bus, NotifyRequest request, NotifyDone done,
                         std::chrono::milliseconds time_limit) {
    if (!done) done = [](Result<uint32_t>) {};
    if (!is_main_thread()) {
        done(Err{off_main_thread("A notification")});
        return 0;
    }
    auto& queue = queues()[bus];
    if (!queue) queue = std::make_unique<NotifyQueue>(retain_gobject(bus));
    return queue->add(std::move(request), std::move(done), time_limit);
}

void withdraw_notify(GDBusConnection* bus, NotifyTicket ticket) {
    if (!is_main_thread()) return;
    auto found = queues().find(bus);
    if (found != queues().end()) found->second->withdraw(ticket);
}

}
