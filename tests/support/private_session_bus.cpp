/*
 * Test doubles for the D-Bus session bus. PrivateSessionBus writes a minimal session
 * configuration, starts dbus-daemon, reads its address through a pipe and exports it as
 * DBUS_SESSION_BUS_ADDRESS so later session connections in this process reach it;
 * use_private_session_bus installs it once as a global gtest environment. FakeBusObject serves one
 * interface at one object path from its own thread and main context, logging calls and answering
 * through a callback, optionally delaying or holding replies; fake_notification_server builds one
 * for the notifications interface. TestNotificationServer starts dunst on the current session bus
 * and reads its counters through its properties.
 */
#include "private_session_bus.h"

#include "file_text.h"

#include <atomic>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace vorn::test {

// Writes folder/session-bus.conf and returns its path; "unix:tmpdir=/tmp" lets the daemon choose
// its own socket, and only the given service folders are searched for activatable services.
std::string write_session_bus_config(const std::string& folder, const std::vector<std::string>& service_dirs) {
    // What the session configuration sets, without its standard service folders and includes.
    std::string text = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
)";
    for (const auto& dir : service_dirs) {
        // Folder names are escaped for XML, e.g. "a&b" becomes "a&amp;b", so such paths cannot
        // break the document.
        GCharPtr escaped(g_markup_escape_text(dir.c_str(), -1));
        text += "  <servicedir>" + std::string(escaped.get()) + "</servicedir>\n";
    }
    text += "</busconfig>\n";
    std::string path = folder + "/session-bus.conf";
    write_file(path, text);
    return path;
}

PrivateSessionBus::PrivateSessionBus(const std::vector<std::string>& service_dirs) {
    std::string config = "--config-file=" + write_session_bus_config(config_dir_.path(), service_dirs);
    // --nofork keeps the daemon as the direct child so pid_ can be signalled and reaped;
    // --print-address=1 writes the address to standard output, which is the pipe read below.
    const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
    int out = -1;
    GErrorSlot error;
    // DO_NOT_REAP_CHILD leaves reaping to the waitpid in the destructor.
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid_,
                                  nullptr, &out, nullptr, error.out())) {
        // ADD_FAILURE marks the test failed without aborting; the address stays empty and the
        // environment is left unchanged.
        ADD_FAILURE() << "could not start dbus-daemon: " << error.message();
        return;
    }
    std::string line;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out);
    if (line.empty()) {
        ADD_FAILURE() << "dbus-daemon printed no address";
        return;
    }
    address_ = line;
    // Overwrites any existing value, so session connections opened after this point go to the
    // private daemon.
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
    // Only a spawned daemon is stopped; waitpid waits for it to exit after SIGTERM and reaps it.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
}

namespace {
// Keeps one private bus alive for the whole test program.
class BusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { bus_ = std::make_unique<PrivateSessionBus>(); }
    // The process keeps its connection; the daemon goes with the process.
    void TearDown() override {}

private:
    std::unique_ptr<PrivateSessionBus> bus_;
};
}

// The static flag means repeated calls install a single environment; gtest takes ownership of the
// object passed to AddGlobalTestEnvironment.
void use_private_session_bus() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ::testing::AddGlobalTestEnvironment(new BusEnvironment);
}

FakeBusObject::FakeBusObject(std::string bus_name, std::string object_path, std::string interface_xml, Answer answer)
    : bus_name_(std::move(bus_name)),
      object_path_(std::move(object_path)),
      interface_xml_(std::move(interface_xml)),
      answer_(std::move(answer)) {
    // The constructor blocks until serve() reports whether it owns its name; `started` is captured
    // by reference and outlives that wait because result.get() waits for set_value.
    std::promise<bool> started;
    auto result = started.get_future();
    thread_ = std::thread([this, &started] { serve(started); });
    ready_ = result.get();
}

FakeBusObject::~FakeBusObject() {
    // Only a fake that started runs its loop; a source quits it even before the loop spins.
    if (ready_) {
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
    }
    // Joining waits for serve() to finish its teardown; a fake that did not start has already
    // returned after set_value.
    if (thread_.joinable()) thread_.join();
}

std::vector<FakeBusObject::Call> FakeBusObject::calls() const {
    std::lock_guard lock(mutex_);
    std::vector<Call> copy;
    // Each copy takes its own reference on the parameters, so the caller's vector stays usable
    // whatever the fake does later.
    for (const auto& call : calls_)
        copy.push_back({call.method, GVariantPtr(g_variant_ref(call.parameters.get())), call.sender});
    return copy;
}

size_t FakeBusObject::call_count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

bool FakeBusObject::emit(const std::string& signal, GVariant* parameters) {
    // False when the fake never started or its loop has ended; a null destination broadcasts the
    // signal on the interface read from the XML.
    if (!ready_ || !connection_) return false;
    return g_dbus_connection_emit_signal(connection_, nullptr, object_path_.c_str(), interface_name_.c_str(),
                                         signal.c_str(), parameters, nullptr);
}

void FakeBusObject::set_property(const std::string& name, GVariant* value) {
    std::lock_guard lock(mutex_);
    // Values are appended, not replaced; on_get_property searches from the end, so setting
    // "Volume" to 1 and then 2 makes Get answer 2. ref_sink takes over a floating value.
    properties_.emplace_back(name, GVariantPtr(g_variant_ref_sink(value)));
}

GVariant* FakeBusObject::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                         GError** error, gpointer self) {
    // Runs on the fake's thread; returns a new reference for GDBus to send, or an UnknownProperty
    // error when the name was never set.
    auto* fake = static_cast<FakeBusObject*>(self);
    std::lock_guard lock(fake->mutex_);
    for (auto it = fake->properties_.rbegin(); it != fake->properties_.rend(); ++it)
        if (it->first == name) return g_variant_ref(it->second.get());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

bool FakeBusObject::emit_at(const std::string& object_path, const std::string& interface, const std::string& signal,
                            GVariant* parameters) {
    // Like emit, but at any path and interface on the same connection.
    if (!ready_ || !connection_) return false;
    return g_dbus_connection_emit_signal(connection_, nullptr, object_path.c_str(), interface.c_str(), signal.c_str(),
                                         parameters, nullptr);
}

void FakeBusObject::on_method_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    // Runs on the fake's thread; the call is logged before the answer is computed, so held and
    // delayed calls count too.
    auto* fake = static_cast<FakeBusObject*>(self);
    {
        std::lock_guard lock(fake->mutex_);
        fake->calls_.push_back({method, GVariantPtr(g_variant_ref(parameters)), sender ? sender : ""});
    }
    // The answer callback runs outside the lock; a null reply later turns into a Failed error.
    GVariant* reply = fake->answer_ ? fake->answer_(method, parameters) : nullptr;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(fake->mutex_);
        // The last matching delay wins, since the loop keeps overwriting; a held method takes
        // precedence over any delay.
        for (const auto& [name, wait] : fake->delays_)
            if (name == method) delay = wait;
        if (method == fake->held_method_) {
            fake->held_.push_back({invocation, GVariantPtr(reply ? g_variant_ref_sink(reply) : nullptr)});
            // waiting_ counts calls not yet answered; most_waiting_ keeps its peak, e.g. three
            // overlapping held calls give 3.
            fake->most_waiting_ = std::max(fake->most_waiting_, ++fake->waiting_);
            return;
        }
    }
    if (delay.count() > 0) return fake->answer_later(invocation, reply, delay);
    Held now{invocation, GVariantPtr(reply ? g_variant_ref_sink(reply) : nullptr)};
    answer(now);
}

void FakeBusObject::answer(Held& held) {
    if (!held.invocation) return;
    // Returning a value takes the invocation.
    if (held.reply) g_dbus_method_invocation_return_value(held.invocation, held.reply.get());
    else
        g_dbus_method_invocation_return_dbus_error(held.invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "refused by the fake");
    // Cleared so no later cleanup unrefs an invocation that has already been answered.
    held.invocation = nullptr;
}

// On the fake's own thread.
void FakeBusObject::answer_later(GDBusMethodInvocation* invocation, GVariant* reply, std::chrono::milliseconds delay) {
    {
        // Counted before the timer starts, so overlapping delayed calls raise most_waiting_.
        std::lock_guard lock(mutex_);
        most_waiting_ = std::max(most_waiting_, ++waiting_);
    }
    struct Later {
        FakeBusObject* fake;
        Held held;
    };
    // A one-shot timer on the fake's context answers after `delay` milliseconds.
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* later = static_cast<Later*>(data);
            {
                std::lock_guard lock(later->fake->mutex_);
                --later->fake->waiting_;
            }
            answer(later->held);
            return G_SOURCE_REMOVE;
        },
        new Later{this, {invocation, GVariantPtr(reply ? g_variant_ref_sink(reply) : nullptr)}},
        [](gpointer data) {
            // Also runs when the source is destroyed without firing, dropping the unanswered
            // invocation's reference and freeing Later.
            auto* later = static_cast<Later*>(data);
            if (later->held.invocation) g_object_unref(later->held.invocation);
            delete later;
        });
    g_source_attach(source, context_);
    g_source_unref(source);
}

void FakeBusObject::delay_answers(const std::string& method, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    // Entries are appended; on_method_call uses the last one that matches the method.
    delays_.emplace_back(method, delay);
}

void FakeBusObject::hold_answers(const std::string& method) {
    std::lock_guard lock(mutex_);
    // One held method at a time: naming another replaces it, while calls already held stay in
    // held_.
    held_method_ = method;
}

void FakeBusObject::release_answers() {
    // Does nothing for a fake that never started, since no loop would run the source.
    if (!ready_) return;
    // Answered on the fake's own thread, in the order they came.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer self) -> gboolean {
            auto* fake = static_cast<FakeBusObject*>(self);
            std::vector<Held> held;
            {
                std::lock_guard lock(fake->mutex_);
                held = std::move(fake->held_);
                // A moved-from vector is only valid-but-unspecified, so it is cleared explicitly;
                // clearing held_method_ lets new calls through at once.
                fake->held_.clear();
                fake->held_method_.clear();
                fake->waiting_ -= held.size();
            }
            for (auto& call : held) answer(call);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
}

size_t FakeBusObject::most_waiting() const {
    std::lock_guard lock(mutex_);
    return most_waiting_;
}

void FakeBusObject::serve(std::promise<bool>& started) {
    // Runs on the fake's thread. It opens a private connection to the session bus address,
    // registers the first interface of the XML at the object path and requests the bus name
    // without queueing; only primary ownership counts as started. The loop runs only then, and
    // teardown drops unanswered invocations, unregisters and closes the connection, and frees the
    // context.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GErrorSlot error;
    // The address comes from the environment, so after use_private_session_bus it points at the
    // private daemon.
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    GObjectPtr<GDBusConnection> connection;
    if (address) {
        connection = adopt_gobject(
            g_dbus_connection_new_for_address_sync(address.get(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, error.out()));
    }
    // Only the first interface in the XML is served; a node without interfaces leaves registration
    // at 0.
    GDBusNodeInfo* node = connection ? g_dbus_node_info_new_for_xml(interface_xml_.c_str(), error.out()) : nullptr;
    guint registration = 0;
    if (node && node->interfaces && node->interfaces[0]) {
        interface_name_ = node->interfaces[0]->name;
        // There is no set_property handler.
        static const GDBusInterfaceVTable vtable = {
            &FakeBusObject::on_method_call, &FakeBusObject::on_get_property, nullptr, {}};
        registration = g_dbus_connection_register_object(connection.get(), object_path_.c_str(), node->interfaces[0],
                                                         &vtable, this, nullptr, error.out());
    }
    bool owned = false;
    if (registration) {
        // The name request waits at most 5000 ms.
        GVariantPtr reply(g_dbus_connection_call_sync(
            connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", bus_name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
        guint32 outcome = 0;
        if (reply) g_variant_get(reply.get(), "(u)", &outcome);
        owned = outcome == 1;  // PRIMARY_OWNER
    }
    if (!owned) ADD_FAILURE() << "the fake " << bus_name_ << " could not start: " << error.message();
    // Stays valid while the loop runs because `connection` holds the reference until reset below.
    connection_ = connection.get();
    started.set_value(owned);
    if (owned) g_main_loop_run(loop_);
    // Cleared as soon as the loop ends, so emit and emit_at return false from then on.
    connection_ = nullptr;
    // Invocations still held were never answered; their references are dropped here.
    for (auto& call : held_)
        if (call.invocation) g_object_unref(call.invocation);
    held_.clear();
    if (registration) g_dbus_connection_unregister_object(connection.get(), registration);
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (node) g_dbus_node_info_unref(node);
    connection.reset();
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

namespace {
const char* notifications_xml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";
}

std::unique_ptr<FakeBusObject> fake_notification_server(uint32_t first_id, std::vector<std::string> capabilities) {
    // Ids count up from first_id through an atomic shared with the answer callback, e.g. first_id
    // 5 answers 5, 6, 7.
    auto next = std::make_shared<std::atomic<uint32_t>>(first_id);
    std::string xml = notifications_xml;
    // GetCapabilities is inserted before the first method only when capabilities are given;
    // otherwise the interface has no such method.
    if (!capabilities.empty())
        xml.insert(xml.find("<method"), R"(<method name="GetCapabilities"><arg type="as" direction="out"/></method>)");
    return std::make_unique<FakeBusObject>("org.freedesktop.Notifications", "/org/freedesktop/Notifications", xml,
                                           [next, capabilities](const std::string& method, GVariant*) -> GVariant* {
                                               // CloseNotification and any other method answer an
                                               // empty tuple.
                                               if (method == "Notify") return g_variant_new("(u)", next->fetch_add(1));
                                               if (method == "GetCapabilities") {
                                                   std::vector<const char*> names;
                                                   for (const auto& name : capabilities) names.push_back(name.c_str());
                                                   names.push_back(nullptr);
                                                   // "^as" takes a NULL-terminated array, hence the
                                                   // trailing nullptr.
                                                   return g_variant_new("(^as)", names.data());
                                               }
                                               return g_variant_new("()");
                                           });
}

std::string variant_text(GVariant* value) {
    // Printed without type annotations, for comparing in assertions.
    GCharPtr text(g_variant_print(value, FALSE));
    return text.get();
}

// Expects a layout whose child 1 is the root item and whose root child 2 is an array of variants,
// each wrapping (i a{sv} av); only the root's direct children are read, and a missing label reads
// "".
DbusMenuEntries dbusmenu_entries(GVariant* layout) {
    DbusMenuEntries entries;
    GVariantPtr root(g_variant_get_child_value(layout, 1));
    GVariantPtr children(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
        GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
        GVariantPtr child(g_variant_get_variant(boxed.get()));
        int id = 0;
        GVariant* properties = nullptr;
        g_variant_get(child.get(), "(i@a{sv}@av)", &id, &properties, nullptr);
        // The '@' conversion hands over a new reference, adopted here; the "&s" label borrows from
        // it and is copied into the entry before it is released.
        GVariantPtr owned(properties);
        const char* label = nullptr;
        g_variant_lookup(properties, "label", "&s", &label);
        entries.emplace_back(id, label ? label : "");
    }
    return entries;
}

// The first entry with the label wins; -1 when none matches.
int dbusmenu_entry_id(const DbusMenuEntries& entries, const std::string& label) {
    for (const auto& [id, text] : entries)
        if (text == label) return id;
    return -1;
}

}

namespace vorn::test {

namespace {

bool notification_server_owned() {
    // False when no session bus is reachable or the call fails; otherwise whether any connection
    // owns the notifications name.
    GObjectPtr<GDBusConnection> bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    GVariantPtr reply(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

}

TestNotificationServer::TestNotificationServer() {
    // Nothing leaves the screen by itself during a test, the history keeps every closed one, and
    // the little it draws stays in a corner.
    write_file(dir_.file("dunstrc"),
               "[global]\n    notification_limit = 20\n    history_length = 0\n    origin = bottom-right\n"
               "    offset = 1x1\n    width = 100\n    height = 40\n"
               "[urgency_normal]\n    timeout = 0\n[urgency_low]\n    timeout = 0\n");
    // Output is silenced, and HOME and the XDG folders point at the temporary folder, so dunst
    // reads only the config written above.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_setenv(launcher, "HOME", dir_.path().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", dir_.path().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", dir_.path().c_str(), TRUE);
    GErrorSlot error;
    daemon_ = g_subprocess_launcher_spawn(launcher, error.out(), "dunst", "-config", dir_.file("dunstrc").c_str(),
                                          nullptr);
    g_object_unref(launcher);
    if (!daemon_) {
        ADD_FAILURE() << "could not start dunst: " << error.message();
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polls every 50 ms for up to 15 seconds; it stops early when the process has exited, since
    // the identifier is then null.
    while (!(ready_ = notification_server_owned()) && std::chrono::steady_clock::now() < deadline &&
           g_subprocess_get_identifier(daemon_))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ready_) ADD_FAILURE() << "dunst did not come up on the bus";
}

TestNotificationServer::~TestNotificationServer() {
    if (!daemon_) return;
    // SIGTERM then wait, so the daemon is reaped before the reference is dropped.
    g_subprocess_send_signal(daemon_, SIGTERM);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
}

std::optional<std::array<unsigned, 3>> TestNotificationServer::counts() const {
    // Reads dunst's counters through Properties.GetAll on its own interface, waiting up to 10
    // seconds; nullopt when the bus or the call fails or any of the three keys is missing.
    GObjectPtr<GDBusConnection> bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return std::nullopt;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Properties",
        "GetAll", g_variant_new("(s)", "org.dunstproject.cmd0"), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
        10000, nullptr, nullptr));
    if (!reply) return std::nullopt;
    GVariantPtr all(g_variant_get_child_value(reply.get(), 0));
    guint32 displayed = 0, waiting = 0, history = 0;
    if (!g_variant_lookup(all.get(), "displayedLength", "u", &displayed) ||
        !g_variant_lookup(all.get(), "waitingLength", "u", &waiting) ||
        !g_variant_lookup(all.get(), "historyLength", "u", &history))
        return std::nullopt;
    // Order is displayed, waiting, history.
    return std::array<unsigned, 3>{displayed, waiting, history};
}

std::optional<unsigned> TestNotificationServer::showing() const {
    auto all = counts();
    if (!all) return std::nullopt;
    // Displayed plus waiting, e.g. 2 shown and 3 queued gives 5.
    return (*all)[0] + (*all)[1];
}

std::optional<unsigned> TestNotificationServer::received() const {
    auto all = counts();
    if (!all) return std::nullopt;
    // Adds the history, so closed notifications count too, e.g. 2 + 3 + 4 gives 9.
    return (*all)[0] + (*all)[1] + (*all)[2];
}

}
