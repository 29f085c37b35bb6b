#include "private_session_bus.h"

#include "file_text.h"

#include <atomic>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace vorn::test {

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
    const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
    int out = -1;
    GErrorSlot error;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid_,
                                  nullptr, &out, nullptr, error.out())) {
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
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
}

namespace {
class BusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { bus_ = std::make_unique<PrivateSessionBus>(); }
    // The process keeps its connection; the daemon goes with the process.
    void TearDown() override {}

private:
    std::unique_ptr<PrivateSessionBus> bus_;
};
}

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
    if (thread_.joinable()) thread_.join();
}

std::vector<FakeBusObject::Call> FakeBusObject::calls() const {
    std::lock_guard lock(mutex_);
    std::vector<Call> copy;
    for (const auto& call : calls_)
        copy.push_back({call.method, GVariantPtr(g_variant_ref(call.parameters.get())), call.sender});
    return copy;
}

size_t FakeBusObject::call_count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

bool FakeBusObject::emit(const std::string& signal, GVariant* parameters) {
    if (!ready_ || !connection_) return false;
    return g_dbus_connection_emit_signal(connection_, nullptr, object_path_.c_str(), interface_name_.c_str(),
                                         signal.c_str(), parameters, nullptr);
}

void FakeBusObject::set_property(const std::string& name, GVariant* value) {
    std::lock_guard lock(mutex_);
    properties_.emplace_back(name, GVariantPtr(g_variant_ref_sink(value)));
}

GVariant* FakeBusObject::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                         GError** error, gpointer self) {
    auto* fake = static_cast<FakeBusObject*>(self);
    std::lock_guard lock(fake->mutex_);
    for (auto it = fake->properties_.rbegin(); it != fake->properties_.rend(); ++it)
        if (it->first == name) return g_variant_ref(it->second.get());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

bool FakeBusObject::emit_at(const std::string& object_path, const std::string& interface, const std::string& signal,
                            GVariant* parameters) {
    if (!ready_ || !connection_) return false;
    return g_dbus_connection_emit_signal(connection_, nullptr, object_path.c_str(), interface.c_str(), signal.c_str(),
                                         parameters, nullptr);
}

void FakeBusObject::on_method_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeBusObject*>(self);
    {
        std::lock_guard lock(fake->mutex_);
        fake->calls_.push_back({method, GVariantPtr(g_variant_ref(parameters)), sender ? sender : ""});
    }
    GVariant* reply = fake->answer_ ? fake->answer_(method, parameters) : nullptr;
    if (reply) g_dbus_method_invocation_return_value(invocation, reply);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "refused by the fake");
}

void FakeBusObject::serve(std::promise<bool>& started) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GErrorSlot error;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    GObjectPtr<GDBusConnection> connection;
    if (address) {
        connection = adopt_gobject(
            g_dbus_connection_new_for_address_sync(address.get(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, error.out()));
    }
    GDBusNodeInfo* node = connection ? g_dbus_node_info_new_for_xml(interface_xml_.c_str(), error.out()) : nullptr;
    guint registration = 0;
    if (node && node->interfaces && node->interfaces[0]) {
        interface_name_ = node->interfaces[0]->name;
        static const GDBusInterfaceVTable vtable = {
            &FakeBusObject::on_method_call, &FakeBusObject::on_get_property, nullptr, {}};
        registration = g_dbus_connection_register_object(connection.get(), object_path_.c_str(), node->interfaces[0],
                                                         &vtable, this, nullptr, error.out());
    }
    bool owned = false;
    if (registration) {
        GVariantPtr reply(g_dbus_connection_call_sync(
            connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", bus_name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
        guint32 outcome = 0;
        if (reply) g_variant_get(reply.get(), "(u)", &outcome);
        owned = outcome == 1;  // PRIMARY_OWNER
    }
    if (!owned) ADD_FAILURE() << "the fake " << bus_name_ << " could not start: " << error.message();
    connection_ = connection.get();
    started.set_value(owned);
    if (owned) g_main_loop_run(loop_);
    connection_ = nullptr;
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
    auto next = std::make_shared<std::atomic<uint32_t>>(first_id);
    std::string xml = notifications_xml;
    if (!capabilities.empty())
        xml.insert(xml.find("<method"), R"(<method name="GetCapabilities"><arg type="as" direction="out"/></method>)");
    return std::make_unique<FakeBusObject>("org.freedesktop.Notifications", "/org/freedesktop/Notifications", xml,
                                           [next, capabilities](const std::string& method, GVariant*) -> GVariant* {
                                               if (method == "Notify") return g_variant_new("(u)", next->fetch_add(1));
                                               if (method == "GetCapabilities") {
                                                   std::vector<const char*> names;
                                                   for (const auto& name : capabilities) names.push_back(name.c_str());
                                                   names.push_back(nullptr);
                                                   return g_variant_new("(^as)", names.data());
                                               }
                                               return g_variant_new("()");
                                           });
}

std::string variant_text(GVariant* value) {
    GCharPtr text(g_variant_print(value, FALSE));
    return text.get();
}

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
        GVariantPtr owned(properties);
        const char* label = nullptr;
        g_variant_lookup(properties, "label", "&s", &label);
        entries.emplace_back(id, label ? label : "");
    }
    return entries;
}

int dbusmenu_entry_id(const DbusMenuEntries& entries, const std::string& label) {
    for (const auto& [id, text] : entries)
        if (text == label) return id;
    return -1;
}

}
