/*
 * Publishes a tray icon on the session bus as an org.kde.StatusNotifierItem, with its menu served
 * through libdbusmenu, and passes clicks and menu choices to the callbacks in TrayItemOptions.
 * create builds a State, exports the item object and the menu, then watches the watcher's name.
 * Each time a watcher appears, the item registers its unique bus name with it. Until the first
 * answer, each appearance also asks whether a host is registered, and that first answer, or the
 * watcher vanishing, decides whether on_no_host runs. Every bus callback gets the State pointer as
 * its user data, so State stays in place while the item lives, and its destructor cancels and
 * unregisters before the State goes.
 */
#include "platform/tray/status_notifier_item.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "util/gobject_data.h"
#include "util/gobject_ptr.h"

namespace vorn::platform::tray {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Each menu item carries its entry id under this key, so an activation can report which entry was
// chosen.
constexpr ObjectKey<std::string> kEntryIdKey{"vorn-tray-entry"};

// Parsed in create, where only interfaces[0] is registered; the property reads and method calls it
// declares are routed to kItemVTable.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The picture as the protocol carries it: ARGB32 in network byte order.
GVariant* pixmaps(GdkPixbuf* icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // With no icon the result is an empty array, which is also what the overlay, attention and
    // tooltip pictures send.
    if (!icon) return g_variant_builder_end(&list);
    // add_alpha returns a new pixbuf with four bytes per pixel even when the source has three, so
    // the loop reads RGBA uniformly; the adopted reference is dropped on return.
    GObjectPtr<GdkPixbuf> rgba = adopt_gobject(gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0));
    int width = gdk_pixbuf_get_width(rgba.get());
    int height = gdk_pixbuf_get_height(rgba.get());
    // Rows may be padded, so each row is found by stride rather than by width * 4.
    int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
    std::string argb;
    argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * 4;
            // Reorders RGBA to ARGB: a pixel stored as 10 20 30 FF (R, G, B, A) is written FF 10
            // 20 30.
            argb.push_back(static_cast<char>(p[3]));
            argb.push_back(static_cast<char>(p[0]));
            argb.push_back(static_cast<char>(p[1]));
            argb.push_back(static_cast<char>(p[2]));
        }
    }
    // The bytes are copied into the variant, so argb may go out of scope afterwards.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
    return g_variant_builder_end(&list);
}

}

// The callbacks reach this through a raw pointer, which stays valid because the State lives on the
// heap behind state_ from create until the item is destroyed.
struct StatusNotifierItem::State {
    TrayItemOptions options;
    GObjectPtr<GDBusConnection> bus;
    GVariantPtr icon;
    std::string name;
    guint registration = 0;
    guint watch = 0;
    GObjectPtr<DbusmenuServer> menu;
    // Passed to the host query, so the destructor can stop its reply from reaching a freed State.
    GObjectPtr<GCancellable> cancellable = adopt_gobject(g_cancellable_new());
    // Set by the first host answer; after that, later watcher appearances still re-register but no
    // longer ask.
    bool host_checked = false;

    ~State() {
        // Cancelling first makes a pending on_host_answer see G_IO_ERROR_CANCELLED and return
        // without touching this State.
        g_cancellable_cancel(cancellable.get());
        if (watch) g_bus_unwatch_name(watch);
        if (registration && bus) g_dbus_connection_unregister_object(bus.get(), registration);
    }

    // Properties without a case here, such as the icon names and AttentionMovieName, read as an
    // empty string.
    GVariant* property(const char* name) const {
        std::string_view which = name;
        if (which == "Category") return g_variant_new_string("ApplicationStatus");
        if (which == "Id") return g_variant_new_string(options.id.c_str());
        if (which == "Title") return g_variant_new_string(options.title.c_str());
        if (which == "Status") return g_variant_new_string("Active");
        if (which == "WindowId") return g_variant_new_int32(0);
        // The pixmap array is built once in create and shared by reference on each read.
        if (which == "IconPixmap") return g_variant_ref(icon.get());
        if (which == "OverlayIconPixmap" || which == "AttentionIconPixmap") return pixmaps(nullptr);
        // The tooltip is (icon name, pixmaps, title, text): no picture, with the title as its
        // heading.
        if (which == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), options.title.c_str(), "");
        if (which == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (which == "Menu") return g_variant_new_object_path(kTrayMenuPath);
        return g_variant_new_string("");
    }

    void call(const char* method, GDBusMethodInvocation* invocation) {
        std::string_view which = method;
        // The reply goes out first, so the caller is answered even when no callback is set or the
        // method is ContextMenu or Scroll, which do nothing here.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (!options.on_activate) return;
        if (which == "Activate") options.on_activate(TrayActivation::Primary);
        else if (which == "SecondaryActivate") options.on_activate(TrayActivation::Secondary);
    }

    void register_with_watcher() {
        // No reply callback and no cancellable: a failed registration is not seen, and
        // registration happens again only when a watcher appears again.
        g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
        if (!host_checked) ask_for_host();
    }

    // The first answer only: a host that comes or goes later changes nothing here.
    void host_known(bool present) {
        if (host_checked) return;
        host_checked = true;
        if (!present && options.on_no_host) options.on_no_host();
    }

    void ask_for_host() {
        // Reads the watcher's IsStatusNotifierHostRegistered property with a 5000 ms timeout; a
        // timeout or any other error ends in host_known(false).
        g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable.get(), on_host_answer,
                               this);
    }

    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
        GErrorSlot error;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        // Any other error falls through with reply null and counts as no host.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the item is gone
        gboolean present = FALSE;
        if (reply) {
            // The reply is (v): the child is taken, the variant unwrapped, and the value read only
            // if it is a boolean.
            GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
            value.reset(g_variant_get_variant(value.get()));
            if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(value.get());
        }
        static_cast<State*>(data)->host_known(present);
    }
};

namespace {

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<StatusNotifierItem::State*>(data)->call(method, invocation);
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          gpointer data) {
    return static_cast<StatusNotifierItem::State*>(data)->property(name);
}

// The set_property slot is null because every property is read-only.
const GDBusInterfaceVTable kItemVTable = {on_method_call, on_get_property, nullptr, {}};

// GLib calls this, or on_watcher_vanished, once soon after the watch starts, and again on each
// later change of owner.
void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    static_cast<StatusNotifierItem::State*>(data)->register_with_watcher();
}

void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    // Before any host answer, this reports that nothing would show the item; after one, host_known
    // ignores it.
    static_cast<StatusNotifierItem::State*>(data)->host_known(false);
}

void on_entry_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* state = static_cast<StatusNotifierItem::State*>(data);
    // The id export_menu attached; the callback receives a reference to the copy the item owns.
    auto* id = attached(item, kEntryIdKey);
    if (id && state->options.on_menu) state->options.on_menu(*id);
}

GObjectPtr<DbusmenuServer> export_menu(StatusNotifierItem::State& state) {
    // Builds a flat menu with one item per entry, in order. Each item's activation handler gets
    // the State pointer, which stays valid because State holds the server.
    auto server = adopt_gobject(dbusmenu_server_new(kTrayMenuPath));
    auto root = adopt_gobject(dbusmenu_menuitem_new());
    for (const auto& entry : state.options.menu) {
        auto item = adopt_gobject(dbusmenu_menuitem_new());
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        // The item gets its own copy of the id, freed together with the item.
        attach(item.get(), kEntryIdKey, entry.id);
        g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_entry_activated), &state);
        dbusmenu_menuitem_child_append(root.get(), item.get());
    }
    dbusmenu_server_set_root(server.get(), root.get());
    return server;
}

}

bool session_bus_reachable() {
    // Blocks until a connection is made or fails; any error is discarded and only success is
    // reported.
    GObjectPtr<GDBusConnection> bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return static_cast<bool>(bus);
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(TrayItemOptions options) {
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    GErrorSlot error;
    state->bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!state->bus) return Err{std::string("no session bus for the tray item: ") + error.message()};
    // The unique name, such as ":1.42", is what the watcher receives as the item's service.
    state->name = g_dbus_connection_get_unique_name(state->bus.get());
    // pixmaps returns a floating variant; sinking it makes icon the owner.
    state->icon.reset(g_variant_ref_sink(pixmaps(state->options.icon)));

    CPtr<GDBusNodeInfo, g_dbus_node_info_unref> node(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
    // state.get() stays valid after state is moved into the item, since only ownership moves and
    // the State itself stays put.
    state->registration = g_dbus_connection_register_object(state->bus.get(), kTrayItemPath, node->interfaces[0],
                                                            &kItemVTable, state.get(), nullptr, error.out());
    // On this and the later failures the partly built State is destroyed, and its destructor
    // undoes what was set up.
    if (!state->registration) return Err{std::string("the tray item cannot be exported: ") + error.message()};
    state->menu = export_menu(*state);
    if (!state->menu) return Err{std::string("the tray menu cannot be exported")};
    // Started last, so the watch callbacks, which run from the main loop, see a complete State.
    state->watch = g_bus_watch_name_on_connection(state->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, on_watcher_vanished, state.get(), nullptr);
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<State> state) : state_(std::move(state)) {}
StatusNotifierItem::~StatusNotifierItem() = default;

const std::string& StatusNotifierItem::bus_name() const { return state_->name; }

}
