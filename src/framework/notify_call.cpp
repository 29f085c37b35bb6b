#include "framework/notify_call.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/main_thread.h"
#include "util/gobject_data.h"

namespace vorn::kiln {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Pending {
    GObjectPtr<GDBusConnection> bus;
    NotifyRequest request;
    NotifyDone done;
};

// Notifications waiting for the server's capabilities: one GetCapabilities call answers all of
// them, so a page's flood costs the bus one question per round trip, not one per notification.
// Kept on the connection; main thread only.
struct CapabilityQuery {
    bool asking = false;
    std::vector<std::unique_ptr<Pending>> waiting;
};
constexpr ObjectKey<CapabilityQuery> capability_query_key{"kiln-notify-capabilities"};

// Answered a few at a time, so that a long queue never holds the main loop in one go.
constexpr std::size_t kAnswersPerTurn = 200;

// (width, height, rowstride, has alpha, bits per sample, channels, pixels)
GVariant* image_data(GdkPixbuf* image) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(image),
                                                gdk_pixbuf_get_byte_length(image), 1);
    return g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image),
                         gdk_pixbuf_get_rowstride(image), gdk_pixbuf_get_has_alpha(image),
                         gdk_pixbuf_get_bits_per_sample(image), gdk_pixbuf_get_n_channels(image), bytes);
}

GVariant* notify_parameters(const NotifyRequest& n, bool body_markup) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!n.desktop_entry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.desktop_entry.c_str()));
    if (n.image) g_variant_builder_add(&hints, "{sv}", "image-data", image_data(n.image.get()));
    if (n.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    // The label of the "default" action is never shown.
    const char* with_default[] = {"default", "Open", nullptr};
    const char* none[] = {nullptr};
    std::string body = body_markup ? escape_body_markup(n.body) : n.body;
    return g_variant_new("(susss^asa{sv}i)", n.app_name.c_str(), n.replaces, n.app_icon.c_str(), n.title.c_str(),
                         body.c_str(), n.default_action ? with_default : none, &hints, -1);
}

bool announces_body_markup(GVariant* reply) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) return false;
    GVariantPtr list(g_variant_get_child_value(reply, 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        GVariantPtr item(g_variant_get_child_value(list.get(), i));
        if (std::string_view(g_variant_get_string(item.get(), nullptr)) == "body-markup") return true;
    }
    return false;
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (!reply) return pending->done(Err{std::string(error.message())});
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    pending->done(id);
}

void send_notify(std::unique_ptr<Pending> pending, bool body_markup) {
    auto* raw = pending.release();
    g_dbus_connection_call(raw->bus.get(), kName, kPath, kName, "Notify", notify_parameters(raw->request, body_markup),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_notified, raw);
}

// No one owns the server's name and the bus could not start one: Notify would fail the same way,
// after carrying the picture across the bus.
bool no_server(const GError* error) {
    return error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

// What the capabilities told, for the notifications that waited for them.
struct Answered {
    std::vector<std::unique_ptr<Pending>> waiting;
    std::size_t next = 0;
    std::optional<std::string> failure;  // no server: each is refused with this
    bool body_markup = false;
};

void answer_some(Answered& answered) {
    std::size_t end = std::min(answered.waiting.size(), answered.next + kAnswersPerTurn);
    for (; answered.next < end; ++answered.next) {
        auto pending = std::move(answered.waiting[answered.next]);
        if (answered.failure) pending->done(Err{*answered.failure});
        else send_notify(std::move(pending), answered.body_markup);
    }
}

void answer_all(Answered answered) {
    answer_some(answered);
    if (answered.next >= answered.waiting.size()) return;
    auto rest = std::make_shared<Answered>(std::move(answered));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto& rest = **static_cast<std::shared_ptr<Answered>*>(data);
            answer_some(rest);
            return rest.next < rest.waiting.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Answered>(std::move(rest)),
        [](gpointer data) { delete static_cast<std::shared_ptr<Answered>*>(data); });
}

void ask_capabilities(GDBusConnection* bus);

// A server without the call, or one that answers oddly, is taken to read plain text.
void on_capabilities(GObject* source, GAsyncResult* result, gpointer) {
    auto* bus = G_DBUS_CONNECTION(source);
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(bus, result, error.out()));
    auto* query = attached(bus, capability_query_key);
    if (!query) return;
    Answered answered;
    answered.waiting = std::move(query->waiting);
    query->waiting.clear();
    query->asking = false;
    if (no_server(error.get())) answered.failure = std::string(error.message());
    else answered.body_markup = announces_body_markup(reply.get());
    answer_all(std::move(answered));
    // Notifications that came meanwhile ask again: the server may have come or gone.
    if (!query->waiting.empty()) ask_capabilities(bus);
}

void ask_capabilities(GDBusConnection* bus) {
    auto* query = attached(bus, capability_query_key);
    if (!query || query->asking) return;
    query->asking = true;
    // The call holds the connection until it answers.
    g_dbus_connection_call(bus, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_capabilities, nullptr);
}

}

std::string escape_body_markup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

void call_notify(GDBusConnection* bus, NotifyRequest request, NotifyDone done) {
    auto pending = std::make_unique<Pending>(Pending{retain_gobject(bus), std::move(request), std::move(done)});
    if (!is_main_thread()) return pending->done(Err{off_main_thread("A notification")});
    auto* query = attached(bus, capability_query_key);
    if (!query) query = &attach(bus, capability_query_key, CapabilityQuery{});
    query->waiting.push_back(std::move(pending));
    ask_capabilities(bus);
}

}
