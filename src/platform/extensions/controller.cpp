/*
 * Loads extensions into WebKit and connects them to the browser's web views and to the extension's
 * own page views. load registers a context under its host label, gives it local storage when
 * persistent() holds, injects its content scripts into every view configured so far, and starts
 * its background page once a web context has been adopted and backgrounds are not held.
 * configure_web_view tags an application view with the controller, adopts its web context on first
 * use and installs every loaded extension's scripts. create_page_view builds an extension's own
 * pages with the page API in the main world. Messages from either kind of view reach on_message,
 * which resolves the sender from the label and view stored when listening and answers once through
 * handle_api_message, while tabs and windows draw integer ids from one shared counter and are held
 * weakly.
 */
#include "platform/extensions/controller.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>

#include "platform/extensions/extension_api.h"
#include "platform/extensions/extension_scheme.h"
#include "platform/extensions/json_text.h"
#include "util/assets.h"
#include "util/gobject_data.h"
#include "util/log.h"

namespace vorn::platform::extensions {

using nlohmann::json;

namespace {

// The controller an application view belongs to, and the host label of an extension page view.
constexpr ObjectKey<ExtensionController*> kControllerKey{"vorn-extension-controller"};
// is_page_view_of, the page policy handler and the background dialog handler read this tag, and
// only create_page_view sets it.
constexpr ObjectKey<std::string> kPageKey{"vorn-extension-page"};

using UserScriptPtr = CPtr<WebKitUserScript, webkit_user_script_unref>;
using UserStyleSheetPtr = CPtr<WebKitUserStyleSheet, webkit_user_style_sheet_unref>;

// The world and the handler name both derive from the label, so each extension's content-script
// world and its message handler pair up; label "abc" gives world "vorn-extension-abc" and handler
// "vornExtension_abc".
std::string world_name(const std::string& label) { return "vorn-extension-" + label; }
std::string handler_name(const std::string& label) { return "vornExtension_" + label; }

// NULL-terminated list of engine patterns, owned by the vector of strings it points into.
struct PatternList {
    // Engine patterns gathered so far; one MatchPattern may contribute several.
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
    void add(const std::vector<MatchPattern>& patterns) {
        for (const auto& pattern : patterns)
            for (auto& text : pattern.engine_patterns()) texts.push_back(text);
    }
    // Rebuilds the pointer array on each call, so the result stays valid only until texts changes;
    // an empty list is passed as nullptr rather than as an array holding only the terminator.
    const char* const* get() {
        if (texts.empty()) return nullptr;
        pointers.clear();
        for (const auto& text : texts) pointers.push_back(text.c_str());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

// Builds one user script and adds it to the manager, in the named isolated world when world is
// non-null. allow and block are taken by non-const reference because get() rebuilds their pointer
// arrays.
void add_script(WebKitUserContentManager* manager, const std::string& source, bool all_frames,
                WebKitUserScriptInjectionTime time, const char* world, PatternList& allow, PatternList& block) {
    auto frames = all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    // The page's own world has no name; the engine refuses a null one.
    UserScriptPtr script(
        world ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, allow.get(), block.get())
              : webkit_user_script_new(source.c_str(), frames, time, allow.get(), block.get()));
    // A script the engine fails to build is skipped without an error.
    if (!script) return;
    webkit_user_content_manager_add_script(manager, script.get());
}

// Breaks a pattern into plain facts for the guard script to test in the page; a pattern without a
// port yields JSON null for "port".
json pattern_facts(const MatchPattern& pattern) {
    return {{"all", pattern.all_urls()},
            {"scheme", pattern.scheme()},
            {"host", pattern.host()},
            {"sub", pattern.any_subdomain()},
            {"port", pattern.port() ? json(*pattern.port()) : json()},
            {"path", pattern.path()}};
}

// Produces one statement: the guard asset's text followed by a call with the script's matches,
// exclude matches, include globs and exclude globs as JSON.
std::string guard_line(const ContentScript& script) {
    json facts = {{"matches", json::array()},
                  {"exclude", json::array()},
                  {"include", script.include_globs},
                  {"excludeGlobs", script.exclude_globs}};
    for (const auto& pattern : script.matches) facts["matches"].push_back(pattern_facts(pattern));
    for (const auto& pattern : script.exclude_matches) facts["exclude"].push_back(pattern_facts(pattern));
    return std::string(assets::text("scripts/content_script_guard.js")) + "(" + dump_text(facts) + ");\n";
}

// The guard goes after a leading "use strict", which must stay the file's first statement.
std::string guarded_source(const std::string& guard, const std::string& source) {
    // Without a guard the source comes back unchanged.
    if (guard.empty()) return source;
    // Only the first non-blank statement is checked, in either quote style; for "  'use
    // strict';\nrun()" start is 2 and after is 15, so the guard lands on its own line right after
    // the directive.
    size_t start = source.find_first_not_of(" \t\r\n");
    for (const char* directive : {"'use strict';", "\"use strict\";"})
        if (start != std::string::npos && source.compare(start, std::strlen(directive), directive) == 0) {
            size_t after = start + std::strlen(directive);
            return source.substr(0, after) + "\n" + guard + source.substr(after);
        }
    // No directive: the guard leads the file.
    return guard + source;
}

// A guarded entry's styles are added by a script, as a sheet of the document's own.
std::string style_script(const std::string& css) {
    // The CSS is JSON-encoded so it arrives as a string literal, and appending to
    // adoptedStyleSheets keeps any sheets the document had already adopted.
    return "(function (text) { const sheet = new CSSStyleSheet(); sheet.replaceSync(text);"
           " document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet]; })(" +
           dump_text(json(css)) + ");";
}

// What the page-side API needs to answer without asking: identity, addresses, manifest, messages.
std::string api_script(const ExtensionContext& context) {
    // uiLocale falls back to "en" when the manifest names no default locale.
    json info = {{"id", context.unique_identifier},
                 {"handler", handler_name(context.host_label())},
                 {"baseURL", context.base_url()},
                 {"manifest", context.extension().manifest().raw},
                 {"messages", context.extension().messages()},
                 {"uiLocale", context.extension().manifest().default_locale.value_or("en")}};
    // As with the guard, the asset's text is followed by a call with the JSON facts.
    return std::string(assets::text("scripts/extension_api.js")) + "(" + dump_text(info) + ");";
}

// Messages to a page wait for its first document, as a waking background would.
struct PageReadiness {
    // Set on the first finished load and never cleared, so later navigations do not start queuing
    // again.
    bool ready = false;
    std::vector<std::function<void()>> waiting;
};
constexpr ObjectKey<PageReadiness> kReadyKey{"vorn-extension-page-ready"};

void on_page_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Only the first finished load releases the queue; the queue is moved out before running, so
    // work that calls when_page_ready again sees ready set and runs at once instead of appending
    // to the vector being iterated.
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* readiness = attached(view, kReadyKey);
    if (!readiness || readiness->ready) return;
    readiness->ready = true;
    auto waiting = std::move(readiness->waiting);
    for (auto& work : waiting) work();
}

gboolean on_page_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
    // Responses pass through untouched; only navigation and new-window decisions are judged here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* label = attached(view, kPageKey);
    std::string base = "webkit-extension://" + (label ? *label : std::string()) + "/";
    // An extension page view only ever shows its own extension's documents.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && g_str_has_prefix(uri, base.c_str()))
        return FALSE;
    // Ignoring the decision and returning TRUE keeps the engine from applying its default
    // handling.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A background page is in no window, so it gets no dialog: alert, confirm and prompt answer at
// once, as a hidden page's do (nothing, false, null), with a line saying so.
gboolean on_background_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    // Indexed by the dialog type's numeric value, so the order follows the enum; any type past the
    // table is logged as "a dialog".
    static constexpr const char* kNames[] = {"alert", "confirm", "prompt", "beforeunload"};
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    const char* name = static_cast<size_t>(type) < std::size(kNames) ? kNames[type] : "a dialog";
    auto* label = attached(view, kPageKey);
    log_line(std::string("The background page of the extension ") + (label ? *label : std::string("?")) + " called " +
             name + "(), which background pages answer at once without a dialog");
    // Only confirm is given an answer here; returning TRUE marks every dialog handled, so none is
    // shown.
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
}

// Extension pages read the responses of the hosts they were granted, as browsers let them. The
// engine's list knows no ports, so a grant for one port only is left out rather than widened.
void allow_granted_hosts(WebKitWebView* view, const ExtensionContext& context) {
    // Grants that do not parse are skipped, and file: patterns never reach the allowlist.
    PatternList hosts;
    for (const auto& text : context.granted_patterns()) {
        auto pattern = MatchPattern::parse(text);
        if (!pattern || pattern->port()) continue;
        for (auto& engine : pattern->engine_patterns())
            if (!engine.starts_with("file:")) hosts.texts.push_back(engine);
    }
    // With no usable grant, no allowlist is set.
    if (!hosts.texts.empty()) webkit_web_view_set_cors_allowlist(view, hosts.get());
}

}

// Per-extension state kept under its host label: the shared context, the background view and weak
// references to page views made for it.
struct ExtensionController::Loaded {
    std::shared_ptr<ExtensionContext> context;
    // Held strongly, so the background page lives as long as this entry; page_views lists it
    // first.
    GObjectPtr<WebKitWebView> background;
    // Weak, so closing a page view needs nothing from the controller; expired entries are skipped
    // when read.
    std::vector<std::unique_ptr<WeakGObject<WebKitWebView>>> pages;
};

// An application view and its content manager, both held weakly, so load can reach views
// configured earlier without keeping them alive.
struct ExtensionController::ConfiguredView {
    WeakGObject<WebKitWebView> view;
    WeakGObject<WebKitUserContentManager> manager;
    explicit ConfiguredView(WebKitWebView* v) : view(v), manager(webkit_web_view_get_user_content_manager(v)) {}
};

std::optional<ControllerConfiguration> ControllerConfiguration::with_identifier(const std::string& identifier,
                                                                                const std::string& storage_root,
                                                                                StorageSpawner spawn) {
    // Anything but a valid UUID string yields no configuration.
    if (!g_uuid_string_is_valid(identifier.c_str())) return std::nullopt;
    return ControllerConfiguration{identifier, storage_root, std::move(spawn)};
}

// Shared ownership from the start is needed because load, adopt_web_context and listen all call
// weak_from_this.
std::shared_ptr<ExtensionController> ExtensionController::create(ControllerConfiguration configuration) {
    return std::shared_ptr<ExtensionController>(new ExtensionController(std::move(configuration)));
}

ExtensionController::ExtensionController(ControllerConfiguration configuration)
    : configuration_(std::move(configuration)) {}

ExtensionController::~ExtensionController() = default;

Status ExtensionController::load(const std::shared_ptr<ExtensionContext>& context) {
    std::string label = context->host_label();
    // All three rejections happen before any state changes, so a failed load leaves the controller
    // as it was.
    if (label.empty()) return Err{std::string("The extension context has no base address")};
    if (loaded_.contains(label))
        return Err{"An extension with the base address " + context->base_url() + " is already loaded"};
    for (const auto& [other, entry] : loaded_)
        if (entry->context->unique_identifier == context->unique_identifier)
            return Err{"An extension with the identifier " + context->unique_identifier + " is already loaded"};
    // The context points back weakly and so does not keep the controller alive.
    context->controller_ = weak_from_this();
    if (persistent()) {
        // The path is storage_root/identifier/unique_identifier/local-storage.json, so root
        // "/data", identifier "u1" and extension "e1" give "/data/u1/e1/local-storage.json".
        GCharPtr path(g_build_filename(configuration_.storage_root.c_str(), configuration_.identifier->c_str(),
                                       context->unique_identifier.c_str(), "local-storage.json", nullptr));
        context->storage_ = LocalStorage::create(std::string(path.get()), configuration_.spawn);
    }
    // The label was checked above, so this emplace always inserts.
    auto& loaded = *loaded_.emplace(label, std::make_unique<Loaded>()).first->second;
    loaded.context = context;
    // Entries whose view is gone are dropped first, so configured_ does not grow with closed
    // views.
    std::erase_if(configured_, [](const auto& entry) { return !entry->view.get(); });
    for (const auto& entry : configured_) {
        auto view = entry.get()->view.get();
        auto manager = entry->manager.get();
        // A view whose manager has gone is skipped.
        if (view && manager) install_content_scripts(manager.get(), view.get(), *context);
    }
    // Starts at once only with an adopted web context and backgrounds not held; otherwise
    // adopt_web_context or release_backgrounds starts it later.
    start_background(loaded);
    return success();
}

std::vector<std::shared_ptr<ExtensionContext>> ExtensionController::contexts() const {
    std::vector<std::shared_ptr<ExtensionContext>> all;
    for (const auto& [label, loaded] : loaded_) all.push_back(loaded->context);
    return all;
}

std::shared_ptr<ExtensionContext> ExtensionController::context_for_label(const std::string& label) const {
    auto it = loaded_.find(label);
    // nullptr for a label that is not loaded.
    return it == loaded_.end() ? nullptr : it->second->context;
}

void ExtensionController::configure_web_view(WebKitWebView* view) {
    // Extensions loaded later reach this view through configured_, and messages find the
    // controller through this tag.
    attach(view, kControllerKey, this);
    watch_document_origin(view);
    // Only the first view's web context is adopted; later calls return early there.
    adopt_web_context(webkit_web_view_get_context(view));
    auto* manager = webkit_web_view_get_user_content_manager(view);
    for (const auto& [label, loaded] : loaded_) install_content_scripts(manager, view, *loaded->context);
    configured_.push_back(std::make_unique<ConfiguredView>(view));
}

ExtensionController* ExtensionController::controller_of(WebKitWebView* view) {
    // nullptr for a null view or one never passed to configure_web_view.
    auto* controller = view ? attached(view, kControllerKey) : nullptr;
    return controller ? *controller : nullptr;
}

void ExtensionController::adopt_web_context(WebKitWebContext* context) {
    // Runs once: the scheme is registered on the first context only, and backgrounds that were
    // waiting for a context start now.
    if (web_context_) return;
    web_context_ = retain_gobject(context);
    register_extension_scheme(context, weak_from_this());
    for (auto& [label, loaded] : loaded_) start_background(*loaded);
}

void ExtensionController::install_content_scripts(WebKitUserContentManager* manager, WebKitWebView* view,
                                                  const ExtensionContext& context) {
    const auto& scripts = context.extension().manifest().content_scripts;
    // An extension without content scripts gets no world, script, handler or listener in this
    // manager.
    if (scripts.empty()) return;
    std::string label = context.host_label();
    std::string world = world_name(label);
    PatternList everywhere, nowhere;
    // everywhere is the union of every script's matches, so the API is present wherever any of its
    // scripts could run.
    for (const auto& script : scripts) everywhere.add(script.matches);
    // The API first, in every document any content script may run in.
    add_script(manager, api_script(context), true, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(),
               everywhere, nowhere);
    for (const auto& script : scripts) {
        PatternList allow, block;
        allow.add(script.matches);
        // A blocked address with a port would block every port; the guard excludes it instead.
        for (const auto& pattern : script.exclude_matches)
            if (!pattern.port()) block.add({pattern});
        // The guard, when needed, is shared by this entry's CSS and JS.
        std::string guard = script.needs_guard() ? guard_line(script) : "";
        auto time = script.run_at == ContentScript::RunAt::DocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                         : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
        auto frames = script.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        for (const auto& path : script.css) {
            auto css = context.extension().resource(path);
            // A CSS file the extension cannot provide is skipped.
            if (!css) continue;
            std::string text = context.localized_css(*css);
            // Guarded CSS goes in as a script after the guard, at document start whatever run_at
            // says.
            if (!guard.empty()) {
                add_script(manager, guard + style_script(text), script.all_frames,
                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, block);
                continue;
            }
            // Unguarded CSS becomes a user-level style sheet in the extension's world, with the
            // same allow and block lists as the scripts.
            UserStyleSheetPtr sheet(webkit_user_style_sheet_new_for_world(
                text.c_str(), frames, WEBKIT_USER_STYLE_LEVEL_USER, world.c_str(), allow.get(), block.get()));
            webkit_user_content_manager_add_style_sheet(manager, sheet.get());
        }
        for (const auto& path : script.js) {
            auto source = context.extension().resource(path);
            if (!source) continue;
            // The sourceURL names each file as base_url() followed by its manifest path.
            add_script(manager, guarded_source(guard, *source) + "\n//# sourceURL=" + context.base_url() + path,
                       script.all_frames, time, world.c_str(), allow, block);
        }
    }
    // Registered in the extension's world, the same world its scripts run in.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name(label).c_str(),
                                                                           world.c_str());
    // true marks every sender through this manager as a content script.
    listen(manager, view, label, true);
}

GObjectPtr<WebKitWebView> ExtensionController::create_page_view(const WebViewConfiguration& configuration) {
    const auto& context = *configuration.context;
    std::string label = context.host_label();
    // Each page view gets its own content manager, so its API script and handler live apart from
    // application views.
    auto manager = adopt_gobject(webkit_user_content_manager_new());
    PatternList own, nowhere;
    // One pattern, the base URL with "*" appended, limits the API to the extension's own
    // documents.
    own.texts.push_back(context.base_url() + "*");
    add_script(manager.get(), api_script(context), true, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, own,
               nowhere);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(), handler_name(label).c_str(),
                                                                           nullptr);
    // Falls back to the default web context when none has been adopted yet.
    auto* web_context = web_context_ ? web_context_.get() : webkit_web_context_get_default();
    auto view = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", manager.get(), nullptr)));
    attach(view.get(), kPageKey, label);
    allow_granted_hosts(view.get(), context);
    g_signal_connect(view.get(), "decide-policy", G_CALLBACK(on_page_decide_policy), nullptr);
    // Readiness starts false; on_page_load_changed flips it on the first finished load.
    attach(view.get(), kReadyKey, PageReadiness{});
    g_signal_connect(view.get(), "load-changed", G_CALLBACK(on_page_load_changed), nullptr);
    // false: senders through this manager are extension pages, not content scripts.
    listen(manager.get(), view.get(), label, false);
    // Only a view for a loaded label is recorded; the view is still returned otherwise, but
    // page_views will not list it.
    if (auto it = loaded_.find(label); it != loaded_.end())
        it->second->pages.push_back(std::make_unique<WeakGObject<WebKitWebView>>(view.get()));
    return view;
}

void ExtensionController::start_background(Loaded& loaded) {
    const auto& background = loaded.context->extension().manifest().background;
    // Returns with no background declared, one already running, backgrounds held or no web context
    // yet; release_backgrounds and adopt_web_context retry.
    if (!background || loaded.background || backgrounds_held_ || !web_context_) return;
    auto configuration = loaded.context->web_view_configuration();
    if (!configuration) return;
    // In no window: its page runs all the same, and nothing ever draws it. A drawn view makes the
    // main loop wait for its web process's first frame, which with many pages starting at once
    // holds up every window.
    loaded.background = create_page_view(*configuration);
    // Connected only here, so only background views answer dialogs without showing them.
    g_signal_connect(loaded.background.get(), "script-dialog", G_CALLBACK(on_background_dialog), nullptr);
    // Without a declared page, kGeneratedBackgroundPage is loaded.
    std::string page = background->page.value_or(kGeneratedBackgroundPage);
    webkit_web_view_load_uri(loaded.background.get(), (loaded.context->base_url() + page).c_str());
}

void ExtensionController::release_backgrounds() {
    // Does nothing unless held; then starts each loaded background that is not already running.
    if (!backgrounds_held_) return;
    backgrounds_held_ = false;
    for (auto& [label, loaded] : loaded_) start_background(*loaded);
}

std::vector<GObjectPtr<WebKitWebView>> ExtensionController::page_views(const std::string& label) const {
    std::vector<GObjectPtr<WebKitWebView>> views;
    auto it = loaded_.find(label);
    if (it == loaded_.end()) return views;
    // Background first, then live pages, skipping a destroyed view and the background itself.
    if (it->second->background) views.push_back(it->second->background);
    for (const auto& page : it->second->pages)
        if (auto view = page->get(); view && view.get() != it->second->background.get()) views.push_back(view);
    return views;
}

bool ExtensionController::is_page_view_of(WebKitWebView* view, const std::string& label) const {
    auto* tag = attached(view, kPageKey);
    return tag && label == *tag;
}

void ExtensionController::when_page_ready(WebKitWebView* view, std::function<void()> work) {
    auto* readiness = attached(view, kReadyKey);
    // Runs the work at once for a view without readiness data, such as one not made by
    // create_page_view, or one already loaded; otherwise it waits for the first finished load.
    if (!readiness || readiness->ready) return work();
    readiness->waiting.push_back(std::move(work));
}

namespace {

// What a message handler knows of its sender: the extension and the view, never the page's word.
struct Listener {
    // Weak, so a connected listener never keeps the controller alive.
    std::weak_ptr<ExtensionController> controller;
    std::string label;
    // The view is held weakly, so a listener never keeps its view alive.
    std::shared_ptr<WeakGObject<WebKitWebView>> view;
    // Fixed at connect time by the manager the listener belongs to, never taken from the message.
    bool content_script;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    auto controller = listener->controller.lock();
    auto view = listener->view->get();
    auto context = controller ? controller->context_for_label(listener->label) : nullptr;
    // A dead controller or view, an unloaded label or a message that is not a string all get the
    // same error.
    if (!controller || !view || !context || !jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "The extension is not loaded");
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    Sender sender{context, view, listener->content_script};
    // The JS context is retained so an answer given later can still build its value.
    auto held = GObjectPtr<JSCContext>::retain(jsc_value_get_context(value));
    // Shared, so that every copy of the callback answers through one reference to the reply, once.
    struct Pending {
        std::shared_ptr<WebKitScriptMessageReply> reply;
        bool answered = false;
    };
    auto pending = std::make_shared<Pending>(
        Pending{{webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref}});
    // Only the first call answers; later ones, such as the catch below after a handler has already
    // answered, are ignored.
    auto answer = [pending, held](Result<json> outcome) {
        if (pending->answered) return;
        pending->answered = true;
        if (outcome) {
            json wrapped = json::object();
            // A discarded value means no result, so the reply is {} rather than {"value":...}.
            if (!outcome->is_discarded()) wrapped["value"] = *outcome;
            auto value = adopt_gobject(jsc_value_new_string(held.get(), dump_text(wrapped).c_str()));
            webkit_script_message_reply_return_value(pending->reply.get(), value.get());
        } else {
            webkit_script_message_reply_return_error_message(pending->reply.get(), outcome.error().c_str());
        }
    };
    // Every argument is checked; this only keeps a fault in a handler from leaving the main loop.
    try {
        handle_api_message(*controller, sender, text.get(), answer);
    } catch (const std::exception& error) {
        answer(Err{std::string("The call failed: ") + error.what()});
    }
    return TRUE;
}

}

void ExtensionController::listen(WebKitUserContentManager* manager, WebKitWebView* view, const std::string& label,
                                 bool content_script) {
    // The detailed signal, such as "script-message-with-reply-received::vornExtension_abc", limits
    // each listener to its own extension's handler.
    std::string signal = "script-message-with-reply-received::" + handler_name(label);
    connect_owning(manager, signal.c_str(), G_CALLBACK(on_message),
                   Listener{weak_from_this(), label, std::make_shared<WeakGObject<WebKitWebView>>(view),
                            content_script});
}

void ExtensionController::did_open_window(const std::shared_ptr<ExtensionWindow>& window) { window_id(window); }

void ExtensionController::did_focus_window(const std::shared_ptr<ExtensionWindow>& window) { window_id(window); }

void ExtensionController::did_open_tab(const std::shared_ptr<ExtensionTab>& tab) { tab_id(tab); }

void ExtensionController::did_close_tab(const std::shared_ptr<ExtensionTab>& tab, bool) {
    // One pass drops the closed tab and every entry whose tab has expired.
    std::erase_if(tabs_, [&](const auto& entry) {
        auto known = entry.second.lock();
        return !known || known == tab;
    });
}

void ExtensionController::did_activate_tab(const std::shared_ptr<ExtensionTab>& tab,
                                           const std::shared_ptr<ExtensionTab>&) {
    tab_id(tab);
}

// A known tab keeps its id; a new one takes next_id_, which windows share, so if next_id_ is 5 the
// tab gets 5 and the next tab or window gets 6.
int ExtensionController::tab_id(const std::shared_ptr<ExtensionTab>& tab) {
    for (const auto& [id, known] : tabs_)
        if (known.lock() == tab) return id;
    tabs_.emplace_back(next_id_, tab);
    return next_id_++;
}

std::shared_ptr<ExtensionTab> ExtensionController::tab_for_id(int id) const {
    // nullptr for an unknown id or a tab that has expired.
    for (const auto& [known_id, tab] : tabs_)
        if (known_id == id) return tab.lock();
    return nullptr;
}

std::shared_ptr<ExtensionTab> ExtensionController::tab_for_view(WebKitWebView* view) const {
    // Finds the tab by its web view, skipping expired entries; nullptr when none matches.
    for (const auto& [id, known] : tabs_)
        if (auto tab = known.lock(); tab && tab->web_view() == view) return tab;
    return nullptr;
}

int ExtensionController::window_id(const std::shared_ptr<ExtensionWindow>& window) {
    // Same counter as tab_id, so window and tab ids never collide.
    for (const auto& [id, known] : windows_)
        if (known.lock() == window) return id;
    windows_.emplace_back(next_id_, window);
    return next_id_++;
}

}
