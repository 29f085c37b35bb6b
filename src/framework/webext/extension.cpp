// The web-process side of the command bridge. When a frame's window object is cleared for a new
// document, the extension records what that document is (its address and security origin) and
// gives it the internal page object and the reply channels. Every call carries that record, so
// the UI process judges the document that called, never the frame's current or pending address.
// Every realm's document.domain setter is replaced by one that does nothing before any script of
// the page runs, so no document ever shares an effective domain with another site's.
// Nothing here holds a script value of a document beyond one call in flight (the record keeps
// its document only weakly), so a document and everything made for it go away together.
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"
#include "webext/scripts.h"
#include "util/gobject_data.h"
#include "util/gobject_ptr.h"
#include "util/weak_gobject.h"

namespace {

using namespace vorn;
using namespace vorn::kiln;

using JSCValuePtr = GObjectPtr<JSCValue>;

// What the UI process told the extension at start-up, and the script world in which the
// extension reads what a document is: no page script runs there, so nothing a page redefines
// (getters, prototypes, globals) changes what it reads.
struct Startup {
    std::vector<std::string> channel_names;
    GObjectPtr<WebKitScriptWorld> private_world;
    // Once a realm's document.domain setter could not be replaced, documents of the process might
    // share an effective domain with another site's, whose scripts could then hold their
    // functions: no call of the process speaks for its document from then on.
    bool unguarded = false;
};
constexpr ObjectKey<Startup> kStartupKey{"kiln-startup"};

// Set on a frame once its first window object was set up. That one is made before any script
// runs in it; the engine may clear it again for the frame's first document (see
// set_up_document), when the page's scripts have run in that realm and may make the replacement
// of the setter look missing, but it is in place. Every later window object is a new one.
constexpr ObjectKey<bool> kFrameSetUpKey{"kiln-frame-set-up"};

// One per page: the label of the window that shows it.
struct PageState {
    std::string label;
};
constexpr ObjectKey<PageState> kPageStateKey{"kiln-page-state"};

PageState& page_state(WebKitWebPage* page) {
    auto* state = attached(page, kPageStateKey);
    return state ? *state : attach(page, kPageStateKey, PageState{});
}

// What a document is, fixed when its script world was created. Owned by the functions made for
// that document, so it lives exactly as long as they do.
struct Document {
    WeakGObject<WebKitWebPage> page;
    WeakGObject<WebKitFrame> frame;
    Startup* startup = nullptr;      // the extension's, which outlives every document
    GObjectPtr<JSCWeakValue> shown;  // the document object this record describes
    std::string address;
    std::string origin;  // serialized security origin, "null" when opaque
    bool main_frame = false;
    bool leaving = false;  // between its trusted pagehide and pageshow

    Document(WebKitWebPage* web_page, WebKitFrame* web_frame) : page(web_page), frame(web_frame) {}
};
using DocumentPtr = std::shared_ptr<Document>;

// What the private world sees of a frame's document now.
struct Facts {
    std::string address;
    std::string origin;
};

std::string text_at(JSCValue* array, guint index) {
    auto value = adopt_gobject(jsc_value_object_get_property_at_index(array, index));
    GCharPtr text(value ? jsc_value_to_string(value.get()) : nullptr);
    return text ? text.get() : "";
}

bool is_true_at(JSCValue* array, guint index) {
    auto value = adopt_gobject(jsc_value_object_get_property_at_index(array, index));
    return value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

std::optional<Facts> read_facts(WebKitFrame* frame, WebKitScriptWorld* world) {
    auto context = adopt_gobject(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context) return std::nullopt;
    const auto& script = webext::files::scripts_webext_facts_js;
    auto facts = adopt_gobject(jsc_context_evaluate(context.get(), script.data(), static_cast<gssize>(script.size())));
    jsc_context_clear_exception(context.get());
    if (!facts || !jsc_value_is_array(facts.get())) return std::nullopt;
    return Facts{text_at(facts.get(), 0), text_at(facts.get(), 1)};
}

bool same_object(JSCContext* context, JSCValue* first, JSCValue* second) {
    if (first == second) return true;  // one wrapper, one value
    auto compare = adopt_gobject(jsc_context_evaluate(context, "(function (a, b) { return a === b; })", -1));
    if (!compare || !jsc_value_is_function(compare.get())) return false;
    auto same = adopt_gobject(
        jsc_value_function_call(compare.get(), JSC_TYPE_VALUE, first, JSC_TYPE_VALUE, second, G_TYPE_NONE));
    return same && jsc_value_to_boolean(same.get());
}

void remember_shown(Document& document, JSCContext* context) {
    auto now = adopt_gobject(jsc_context_get_value(context, "document"));
    document.shown = now ? adopt_gobject(jsc_weak_value_new(now.get())) : GObjectPtr<JSCWeakValue>{};
}

// WebKit keeps a frame's initial about:blank window object for the first same-origin document
// loaded into it and clears nothing, so the record made for the blank document would stay. A
// record that no longer describes the document its frame shows (`context` is the frame's
// window) is made again for the document shown, from what the private world sees of it. False
// when the document shown cannot be read.
bool follow_document(Document& document, JSCContext* context, const Facts& facts) {
    auto now = adopt_gobject(jsc_context_get_value(context, "document"));
    auto was = document.shown ? adopt_gobject(jsc_weak_value_get_value(document.shown.get())) : JSCValuePtr{};
    if (now && was && same_object(context, now.get(), was.get())) return true;
    if (!now) return false;
    document.address = facts.address;
    document.origin = facts.origin.empty() ? "null" : facts.origin;
    document.leaving = false;
    document.shown = adopt_gobject(jsc_weak_value_new(now.get()));
    return true;
}

// Where a call through the functions made for `document` stands. It is current when the script
// calling runs in the realm its frame shows now and the record describes the document shown,
// which is not on its way out. A function kept by another window, or by a document its frame has
// since left, runs in a realm the frame no longer shows; a document restored from the
// back-forward cache gets its realm back. A call from a pagehide or unload handler would be
// answered when the next document is already showing.
bool is_current(Document& document) {
    if (document.startup->unguarded) return false;
    auto frame = document.frame.get();
    JSCContext* calling = jsc_context_get_current();
    if (!frame || !calling) return false;
    auto shown = adopt_gobject(
        webkit_frame_get_js_context_for_script_world(frame.get(), webkit_script_world_get_default()));
    if (shown.get() != calling) return false;
    auto facts = read_facts(frame.get(), document.startup->private_world.get());
    if (!facts || !follow_document(document, shown.get(), *facts)) return false;
    return !document.leaving;
}

// A native function that a document's scripts call, with the document it was made for.
struct Sender {
    DocumentPtr document;
    const char* message;  // protocol::invoke or protocol::channel
};

JSCValuePtr settle(JSCValue* done, gboolean ok, const std::string& payload) {
    return adopt_gobject(jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, payload.c_str(), G_TYPE_NONE));
}

// The one call in flight: the function that settles the caller's promise.
struct PendingReply {
    JSCValuePtr done;
};

void finish_call(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    GErrorSlot error;
    auto reply = adopt_gobject(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
    gboolean ok = FALSE;
    std::string payload = error ? error.message() : "no reply from the native side";
    GVariant* params = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::reply_type))) {
        const char* text = nullptr;
        g_variant_get(params, "(b&s)", &ok, &text);
        payload = text;
    } else if (reply) {
        payload = "invalid reply from the native side";
    }
    settle(pending->done.get(), ok, payload);
}

// send(name, text, done): hands one call to the view, with the caller's record.
void on_send(const char* name, const char* text, JSCValue* done, gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    Document& document = *sender->document;
    auto page = document.page.get();
    if (!done || !jsc_value_is_function(done)) return;
    if (!page) {
        settle(done, FALSE, "the page is gone");
        return;
    }
    GVariant* params = g_variant_new(protocol::call_type, name ? name : "", text ? text : "", document.address.c_str(),
                                     document.origin.c_str(), document.main_frame, is_current(document));
    auto* pending = new PendingReply{retain_gobject(done)};
    webkit_web_page_send_message_to_view(page.get(), webkit_user_message_new(sender->message, params), nullptr,
                                         finish_call, pending);
}

JSCValue* on_current_label(gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    JSCContext* context = jsc_context_get_current();
    auto page = sender->document->page.get();
    if (!page || page_state(page.get()).label.empty()) return jsc_value_new_undefined(context);
    return jsc_value_new_string(context, page_state(page.get()).label.c_str());
}

// Called from the document's own listeners for trusted pagehide and pageshow events; the record
// is brought up to date first, so the flag lands on the document that is leaving.
void on_set_leaving(gboolean leaving, gpointer data) {
    Document& document = *static_cast<Sender*>(data)->document;
    auto frame = document.frame.get();
    if (!frame) return;
    auto shown = adopt_gobject(
        webkit_frame_get_js_context_for_script_world(frame.get(), webkit_script_world_get_default()));
    if (shown.get() != jsc_context_get_current()) return;
    if (auto facts = read_facts(frame.get(), document.startup->private_world.get()))
        follow_document(document, shown.get(), *facts);
    document.leaving = leaving;
}

void on_send_features(const char* features, gpointer data) {
    auto page = static_cast<Sender*>(data)->document->page.get();
    if (!page) return;
    GVariant* params = g_variant_new("(s)", features ? features : "");
    webkit_web_page_send_message_to_view(page.get(), webkit_user_message_new(protocol::window_features, params),
                                         nullptr, nullptr, nullptr);
}

JSCValuePtr native_function(JSCContext* context, const char* name, GCallback callback, const DocumentPtr& document,
                            const char* message, GType result, guint count, GType first = G_TYPE_NONE,
                            GType second = G_TYPE_NONE, GType third = G_TYPE_NONE) {
    auto* sender = new Sender{document, message};
    auto destroy = [](gpointer data) { delete static_cast<Sender*>(data); };
    return adopt_gobject(
        jsc_value_new_function(context, name, callback, sender, destroy, result, count, first, second, third));
}

// Evaluates `source` (a function expression) and calls it with `args`; the call's result.
JSCValuePtr run_script(JSCContext* context, std::string_view source, std::vector<JSCValue*> args) {
    auto factory = adopt_gobject(jsc_context_evaluate(context, source.data(), static_cast<gssize>(source.size())));
    if (!factory || !jsc_value_is_function(factory.get())) return {};
    return adopt_gobject(jsc_value_function_callv(factory.get(), static_cast<guint>(args.size()), args.data()));
}

void define_internals(JSCContext* context, const DocumentPtr& document) {
    auto send = native_function(context, "send", G_CALLBACK(on_send), document, protocol::invoke, G_TYPE_NONE, 3,
                                G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
    auto label = native_function(context, "currentLabel", G_CALLBACK(on_current_label), document, nullptr,
                                 JSC_TYPE_VALUE, 0);
    run_script(context, webext::files::scripts_webext_internals_js, {send.get(), label.get()});
}

// Counts the process unguarded when a frame's first window object did not get its
// document.domain setter replaced: nothing of a page has run there yet, so only the engine can
// be the cause, and it would be the same in every realm. Later passes are not judged (see
// kFrameSetUpKey).
void note_guard(WebKitFrame* frame, Startup& startup, bool guarded) {
    if (attached(frame, kFrameSetUpKey)) return;
    attach(frame, kFrameSetUpKey, true);
    if (!guarded) startup.unguarded = true;
}

// What every frame's document gets, in one evaluation (it runs for every frame of every page),
// and what the document is, read by that evaluation before anything of the page.
DocumentPtr set_up_document(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context, Startup& startup) {
    const auto& names = startup.channel_names;
    auto document = std::make_shared<Document>(page, frame);
    document->main_frame = webkit_frame_is_main_frame(frame);
    document->origin = "null";
    document->startup = &startup;
    remember_shown(*document, context);
    auto set_leaving = native_function(context, "setLeaving", G_CALLBACK(on_set_leaving), document, nullptr,
                                       G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
    auto send_features = native_function(context, "sendFeatures", G_CALLBACK(on_send_features), document, nullptr,
                                         G_TYPE_NONE, 1, G_TYPE_STRING);
    auto post = native_function(context, "post", G_CALLBACK(on_send), document, protocol::channel, G_TYPE_NONE, 3,
                                G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
    std::vector<const char*> list;
    for (const auto& name : names) list.push_back(name.c_str());
    list.push_back(nullptr);
    auto array = adopt_gobject(jsc_value_new_array_from_strv(context, list.data()));
    auto facts = run_script(context, webext::files::scripts_webext_frame_js,
                            {set_leaving.get(), send_features.get(), post.get(), array.get()});
    note_guard(frame, startup, facts && jsc_value_is_array(facts.get()) && is_true_at(facts.get(), 2));
    if (!facts || !jsc_value_is_array(facts.get())) return document;
    document->address = text_at(facts.get(), 0);
    // An origin that cannot be read counts as opaque, which nothing trusts.
    auto origin = text_at(facts.get(), 1);
    document->origin = origin.empty() ? "null" : origin;
    return document;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
    auto& startup = *static_cast<Startup*>(data);
    auto context = adopt_gobject(webkit_frame_get_js_context_for_script_world(frame, world));
    auto document = set_up_document(page, frame, context.get(), startup);
    if (document->main_frame) define_internals(context.get(), document);
}

void take_label(WebKitWebPage* page, GVariant* params) {
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return;
    const char* label = nullptr;
    g_variant_get(params, "(&s)", &label);
    page_state(page).label = label;
}

void finish_hello(GObject* source, GAsyncResult* result, gpointer) {
    auto reply = adopt_gobject(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
    if (reply) take_label(WEBKIT_WEB_PAGE(source), webkit_user_message_get_parameters(reply.get()));
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::label) != 0) return FALSE;
    take_label(page, webkit_user_message_get_parameters(message));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::hello, nullptr), nullptr, finish_hello,
                                         nullptr);
}

Startup read_startup(GVariant* user_data) {
    Startup startup;
    if (!user_data || !g_variant_is_of_type(user_data, G_VARIANT_TYPE("as"))) return startup;
    GVariantIter iter;
    const char* name = nullptr;
    g_variant_iter_init(&iter, user_data);
    while (g_variant_iter_next(&iter, "&s", &name)) startup.channel_names.emplace_back(name);
    return startup;
}

}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* user_data) {
    // Lives as long as the extension, which is never unloaded.
    Startup& startup = attach(extension, kStartupKey, read_startup(user_data));
    startup.private_world = adopt_gobject(webkit_script_world_new());
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     &startup);
}
