/*
 * Answers extension API calls that arrive as JSON text from pages. handle_api_message bounds and
 * parses the text, looks the call name up in a static table, checks the first argument against
 * that entry's declared shape, then runs the handler with a Call that bundles the controller,
 * sender, arguments and reply. Handlers answer either at once or later, through delegate
 * callbacks, storage completion or JavaScript calls into the extension's other page views. Call
 * only holds references to handle_api_message's locals, so every handler that answers later first
 * copies the reply out of it.
 */
#include "platform/extensions/extension_api.h"

#include <webkit2/webkit2.h>

#include <map>

#include "platform/extensions/json_text.h"
#include "util/json/tree.h"

namespace vorn::platform::extensions {

using nlohmann::json;

namespace {

// A call or an answer is refused unread beyond this: far more than storage.local may hold.
constexpr size_t kMaxMessage = 64u << 20;

// A message from a page: bounded in size and nesting before anything copies it.
Result<json> read_message(std::string_view text) {
    // The size check comes before parsing, so oversized text is never parsed at all; the limit is
    // 64 << 20, which is 67108864 bytes.
    if (text.size() > kMaxMessage) return Err{"it is larger than " + std::to_string(kMaxMessage) + " bytes"};
    auto parsed = vorn::json::parse_tree(text);
    if (!parsed) return Err{parsed.error().to_string()};
    return std::move(*parsed);
}

// Marks a call that has no result; it is the discarded value the header promises in place of a
// result.
json undefined() { return json(json::value_t::discarded); }
// A missing argument reads as null, so a call sent with "args": [] is checked and handled as if
// its first argument were null.
json arg(const json& args, size_t index) { return index < args.size() ? args[index] : json(); }

// True only for a member that is the boolean true.
bool flag(const json& object, const char* key) {
    // A non-object, including a missing argument, reads as false, so "populate" is off unless it
    // is the boolean true.
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// References only: they are valid only while handle_api_message runs, which is why the
// asynchronous handlers copy `reply` before returning.
struct Call {
    ExtensionController& controller;
    const Sender& sender;
    const json& args;
    Reply& reply;
};

// ----- tabs and windows -----

json tab_record(ExtensionController& controller, const std::shared_ptr<ExtensionTab>& tab, int window_id, int index) {
    // "pinned" is always false and "highlighted" mirrors "active". "incognito" is true whenever
    // the controller keeps no storage identifier.
    json record = {{"id", controller.tab_id(tab)},
                   {"index", index},
                   {"windowId", window_id},
                   {"active", tab->is_selected()},
                   {"highlighted", tab->is_selected()},
                   {"pinned", false},
                   {"incognito", !controller.persistent()},
                   {"status", tab->is_loading_complete() ? "complete" : "loading"}};
    // Width and height are always present; url and title are added only when the tab reports them.
    auto size = tab->size();
    record["width"] = size.width;
    record["height"] = size.height;
    if (auto url = tab->url()) record["url"] = *url;
    if (auto title = tab->title()) record["title"] = *title;
    return record;
}

json window_record(ExtensionController& controller, ExtensionContext& context,
                   const std::shared_ptr<ExtensionWindow>& window, bool populate) {
    // Focus is decided by comparing window pointers; without a delegate no window counts as
    // focused.
    auto focused = controller.delegate() ? controller.delegate()->focused_window(context) : nullptr;
    int id = controller.window_id(window);
    json record = {{"id", id},          {"focused", focused == window}, {"type", "normal"},
                   {"state", "normal"}, {"alwaysOnTop", false},         {"incognito", !controller.persistent()}};
    if (populate) {
        record["tabs"] = json::array();
        int index = 0;
        // Indexes follow the order in which the window lists its tabs, starting at 0.
        for (const auto& tab : window->tabs()) record["tabs"].push_back(tab_record(controller, tab, id, index++));
    }
    return record;
}

std::vector<std::shared_ptr<ExtensionWindow>> open_windows(Call& call) {
    // Without a delegate there are no windows, so tabs.query and windows.getAll answer empty
    // lists.
    if (!call.controller.delegate()) return {};
    return call.controller.delegate()->open_windows(*call.sender.context);
}

// The caller's own window for a content script, else the focused one.
std::shared_ptr<ExtensionWindow> current_window(Call& call) {
    // Only a content script can have its own window, and only when its view maps to a tab that has
    // one. Every other caller, extension pages included, gets the focused window, which may be
    // null.
    if (call.sender.content_script)
        if (auto tab = call.controller.tab_for_view(call.sender.view.get()))
            if (auto window = tab->window()) return window;
    return call.controller.delegate() ? call.controller.delegate()->focused_window(*call.sender.context) : nullptr;
}

bool url_matches(const json& filter, const std::optional<std::string>& url) {
    // A null filter matches every tab. It happens when the query holds "url": null, which
    // check_argument lets through.
    if (filter.is_null()) return true;
    if (!url) return false;
    // A single pattern string is wrapped as a one-item list. Non-string items and patterns that
    // fail to parse are skipped, and the tab matches if any remaining pattern matches.
    json patterns = filter.is_array() ? filter : json::array({filter});
    for (const auto& text : patterns) {
        if (!text.is_string()) continue;
        auto pattern = MatchPattern::parse(text.get<std::string>());
        if (pattern && pattern->matches(*url)) return true;
    }
    return false;
}

void tabs_query(Call& call) {
    // check_argument has already ensured an object, so this fallback only matters if that check
    // changes.
    json info = arg(call.args, 0);
    if (!info.is_object()) info = json::object();
    auto current = current_window(call);
    auto focused = call.controller.delegate() ? call.controller.delegate()->focused_window(*call.sender.context)
                                              : nullptr;
    json found = json::array();
    for (const auto& window : open_windows(call)) {
        // Each filter applies only when its member has the expected type, so a null member means
        // no filter. The window filters drop a whole window before its tabs are counted.
        int window_id = call.controller.window_id(window);
        if (info.value("currentWindow", json()).is_boolean() && (window == current) != info["currentWindow"].get<bool>())
            continue;
        if (info.value("lastFocusedWindow", json()).is_boolean() &&
            (window == focused) != info["lastFocusedWindow"].get<bool>())
            continue;
        if (info.value("windowId", json()).is_number_integer() && info["windowId"].get<int>() != window_id) continue;
        // The index counts every tab of the window, including those filtered out, so it stays the
        // tab's position. For example, with tabs A, B, C and "active": true on B, the answer is
        // one record with index 1.
        int index = 0;
        for (const auto& tab : window->tabs()) {
            json record = tab_record(call.controller, tab, window_id, index++);
            if (info.value("active", json()).is_boolean() && record["active"] != info["active"]) continue;
            if (info.contains("url") && !url_matches(info["url"], tab->url())) continue;
            // A glob match ('*' and '?'), not a match pattern. A tab without a title is matched
            // against the empty string.
            if (info.value("title", json()).is_string() &&
                !g_pattern_match_simple(info["title"].get<std::string>().c_str(), tab->title().value_or("").c_str()))
                continue;
            found.push_back(record);
        }
    }
    call.reply(found);
}

void tabs_get(Call& call) {
    json id = arg(call.args, 0);
    // A non-integer id skips the lookup and reports the id as it was sent.
    auto tab = id.is_number_integer() ? call.controller.tab_for_id(id.get<int>()) : nullptr;
    if (!tab) return call.reply(Err{"No tab with id: " + dump_text(id)});
    // A tab that is known by id but lies in no open window is answered with the same error as an
    // unknown id.
    for (const auto& window : open_windows(call)) {
        int index = 0;
        for (const auto& candidate : window->tabs()) {
            if (candidate == tab)
                return call.reply(tab_record(call.controller, tab, call.controller.window_id(window), index));
            ++index;
        }
    }
    call.reply(Err{"No tab with id: " + dump_text(id)});
}

void tabs_create(Call& call) {
    // Only "url" and "active" are passed on; any other creation property is ignored.
    auto delegate = call.controller.delegate();
    if (!delegate) return call.reply(Err{std::string("Tabs cannot be created")});
    json properties = arg(call.args, 0);
    TabCreation creation;
    if (properties.is_object() && properties.value("url", json()).is_string())
        creation.url = properties["url"].get<std::string>();
    if (properties.is_object() && properties.value("active", json()).is_boolean())
        creation.active = properties["active"].get<bool>();
    auto& controller = call.controller;
    // The reply is copied for the delegate's callback. The controller is captured by reference, so
    // the callback must run while the controller lives.
    auto reply = call.reply;
    delegate->open_new_tab(creation, *call.sender.context,
                           [&controller, reply](std::shared_ptr<ExtensionTab> tab, std::optional<std::string> error) {
                               if (error) return reply(Err{*error});
                               if (!tab) return reply(Err{std::string("Tabs cannot be created in this application")});
                               // The record carries window id 0 and index 0 rather than the tab's
                               // real position.
                               reply(tab_record(controller, tab, 0, 0));
                           });
}

void windows_get_all(Call& call) {
    json info = arg(call.args, 0);
    // Only "populate" is read; "windowTypes" is checked for type but has no effect on the answer.
    bool populate = flag(info, "populate");
    json all = json::array();
    for (const auto& window : open_windows(call))
        all.push_back(window_record(call.controller, *call.sender.context, window, populate));
    call.reply(all);
}

void windows_get_one(Call& call, std::shared_ptr<ExtensionWindow> window) {
    // Both windows.getCurrent and windows.getLastFocused end here with this error when they find
    // no window.
    if (!window) return call.reply(Err{std::string("No current window")});
    bool populate = flag(arg(call.args, 0), "populate");
    call.reply(window_record(call.controller, *call.sender.context, window, populate));
}

// ----- permissions -----

std::set<std::string> strings_of(const json& value) {
    // Anything other than an array yields an empty set. Non-string items are dropped and
    // duplicates merge.
    std::set<std::string> out;
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string()) out.insert(item.get<std::string>());
    return out;
}

// Every named permission and every origin must already be held. An empty request is therefore
// contained, and an origin that fails to parse makes the answer false.
bool contains(ExtensionContext& context, const json& request) {
    for (const auto& name : strings_of(request.value("permissions", json::array())))
        if (!context.has_permission(name)) return false;
    for (const auto& text : strings_of(request.value("origins", json::array()))) {
        auto pattern = MatchPattern::parse(text);
        if (!pattern || !context.has_access(*pattern)) return false;
    }
    return true;
}

// Every origin is parsed before any prompt, so one bad pattern refuses the whole request with the
// parser's message. Without a delegate nothing is granted, and the answer only says whether
// everything is already held.
void permissions_request(Call& call) {
    json request = arg(call.args, 0);
    if (!request.is_object()) return call.reply(Err{std::string("permissions.request takes an object")});
    auto delegate = call.controller.delegate();
    auto context = call.sender.context;
    auto names = strings_of(request.value("permissions", json::array()));
    auto origins = strings_of(request.value("origins", json::array()));
    for (const auto& text : origins)
        if (auto pattern = MatchPattern::parse(text); !pattern) return call.reply(Err{pattern.error()});
    if (!delegate) return call.reply(json(contains(*context, request)));
    auto tab = call.controller.tab_for_view(call.sender.view.get());
    auto reply = call.reply;
    // Permissions are prompted first, then match patterns inside the first callback. The final
    // answer re-checks the whole request, so it is true only if everything asked for is now held,
    // whether granted now or earlier.
    delegate->prompt_for_permissions(
        names, tab, *context, [delegate, context, origins, tab, request, reply](std::set<std::string> granted) {
            // Each name the delegate returns is recorded as explicitly granted, even one that was
            // not in the request.
            for (const auto& name : granted) context->set_permission_status(name, PermissionStatus::GrantedExplicitly);
            delegate->prompt_for_match_patterns(
                origins, tab, *context, [context, request, reply](std::set<std::string> patterns) {
                    for (const auto& text : patterns)
                        if (auto pattern = MatchPattern::parse(text))
                            context->set_permission_status(*pattern, PermissionStatus::GrantedExplicitly);
                    reply(json(contains(*context, request)));
                });
        });
}

// ----- storage.local -----

void storage_operation(LocalStorage& storage, const std::string& operation, const json& keys, const Reply& reply) {
    if (operation == "get") {
        // "get" answers at once with the stored values. The other operations answer through `done`
        // after the write.
        auto found = storage.get(keys);
        if (!found) return reply(Err{"storage.local.get failed: " + found.error()});
        return reply(std::move(*found));
    }
    // Answered once the change is in the file, or failed with the write.
    auto done = [reply, operation](Status outcome) {
        if (!outcome) return reply(Err{"storage.local." + operation + " failed: " + outcome.error()});
        reply(undefined());
    };
    if (operation == "set") storage.set(keys, std::move(done));
    else if (operation == "remove") storage.remove(keys, std::move(done));
    else storage.clear(std::move(done));
}

void storage_call(Call& call, const std::string& operation) {
    // The file is read on the pool before the first call is answered.
    auto storage = call.sender.context->storage();
    // The keys are copied by value because call.args does not outlive this function. The reply is
    // copied for the same reason.
    storage->when_loaded([storage, operation, keys = arg(call.args, 0), reply = call.reply] {
        storage_operation(*storage, operation, keys, reply);
    });
}

// ----- runtime -----

struct Delivery {
    // One Delivery is shared by every target of a single sendMessage. `remaining` counts the
    // script calls still outstanding, and `answered` ensures the reply runs exactly once.
    Reply reply;
    int remaining = 0;
    bool answered = false;
};

void delivered(GObject* source, GAsyncResult* result, gpointer data) {
    // Each script call carries its own heap copy of the shared pointer. It is copied and freed
    // here, so every call releases exactly one reference.
    auto* state = static_cast<std::shared_ptr<Delivery>*>(data);
    auto delivery = *state;
    delete state;
    GErrorSlot error;
    auto value = adopt_gobject(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    // The count drops for every finished call, failed ones included. A failed call yields no value
    // and so counts as a target that did not answer.
    --delivery->remaining;
    // Only the first usable answer is sent; answers after it are read and discarded. An object
    // with neither "error" nor "value", such as the '{}' a page without a dispatcher returns, is
    // not an answer.
    if (!delivery->answered && value && jsc_value_is_string(value.get())) {
        GCharPtr text(jsc_value_to_string(value.get()));
        auto answer = read_message(text.get());
        if (!answer) {
            delivery->answered = true;
            delivery->reply(Err{"The answer could not be read: " + answer.error()});
        } else if (answer->is_object() && answer->contains("error")) {
            // The receiving listener failed, or answered what cannot be sent.
            delivery->answered = true;
            const json& reason = (*answer)["error"];
            delivery->reply(Err{reason.is_string() ? reason.get<std::string>() : dump_text(reason)});
        } else if (answer->is_object() && answer->contains("value")) {
            delivery->answered = true;
            delivery->reply(std::move((*answer)["value"]));
        }
    }
    // When the last call ends and no one has answered, the reply is undefined. For example, with
    // two targets where the first returns '{}' and the second returns {"value": 5}, the reply is
    // 5. If both return '{}', the reply is undefined once the second finishes.
    if (delivery->remaining == 0 && !delivery->answered) {
        delivery->answered = true;
        delivery->reply(undefined());
    }
}

void runtime_send_message(Call& call) {
    auto context = call.sender.context;
    // Messages to other extensions are not delivered here; never to the caller's own pages instead.
    json target = arg(call.args, 1);
    // The optional second argument names the target extension. Any string other than the caller's
    // own identifier fails as if no receiver existed.
    if (target.is_string() && target.get<std::string>() != context->unique_identifier)
        return call.reply(Err{std::string("Could not establish connection. Receiving end does not exist.")});
    std::vector<GObjectPtr<WebKitWebView>> targets;
    for (auto& view : call.controller.page_views(context->host_label()))
        if (view.get() != call.sender.view.get()) targets.push_back(view);
    if (targets.empty())
        return call.reply(Err{std::string("Could not establish connection. Receiving end does not exist.")});
    json sender = {{"id", context->unique_identifier}};
    // A content script's sender carries its tab record (index 0, window id or 0) and the tab's
    // URL. An extension page's sender carries only its view's URI.
    if (call.sender.content_script) {
        if (auto tab = call.controller.tab_for_view(call.sender.view.get())) {
            sender["tab"] = tab_record(call.controller, tab,
                                       tab->window() ? call.controller.window_id(tab->window()) : 0, 0);
            if (auto url = tab->url()) sender["url"] = *url;
        }
    } else if (const char* uri = webkit_web_view_get_uri(call.sender.view.get())) {
        sender["url"] = uri;
    }
    // `remaining` starts at the number of targets, and the reply is copied into the shared state.
    auto delivery = std::make_shared<Delivery>(Delivery{call.reply, static_cast<int>(targets.size())});
    // The message and sender are serialized once and passed to every page as strings. The page's
    // dispatcher returns JSON text that `delivered` parses.
    std::string message = dump_text(arg(call.args, 0)), from = dump_text(sender);
    for (auto& view : targets) {
        // Dispatch waits until each target's first load has finished, so a page still loading is
        // not called before its scripts run.
        ExtensionController::when_page_ready(view.get(), [view, message, from, delivery] {
            GVariantDict arguments;
            g_variant_dict_init(&arguments, nullptr);
            g_variant_dict_insert(&arguments, "message", "s", message.c_str());
            g_variant_dict_insert(&arguments, "sender", "s", from.c_str());
            // The dictionary entries become the function's `message` and `sender` parameters; the
            // body uses await, so it runs as an async function.
            webkit_web_view_call_async_javascript_function(view.get(),
                                                           "const dispatch = globalThis.__vornExtensionDispatch;"
                                                           "return dispatch ? await dispatch(message, sender) : '{}';",
                                                           -1, g_variant_dict_end(&arguments), nullptr, nullptr,
                                                           nullptr, delivered, new std::shared_ptr<Delivery>(delivery));
        });
    }
}

void runtime_open_options_page(Call& call) {
    auto delegate = call.controller.delegate();
    // Without a delegate the call fails. Otherwise it answers undefined, or the delegate's error.
    if (!delegate) return call.reply(Err{std::string("Could not open the options page")});
    auto reply = call.reply;
    delegate->open_options_page(*call.sender.context, [reply](std::optional<std::string> error) {
        if (error) reply(Err{*error});
        else reply(undefined());
    });
}

// What a call takes as its first argument; anything else rejects the call before it runs.
enum class Kind { Boolean, Integer, String, Strings, StringOrStrings };
// One member of an object argument, and the kind its value must have when present.
struct Member {
    const char* key;
    Kind kind;
};
// Nothing and Any both accept every value, including a missing argument.
enum class Form { Nothing, Any, Object, OptionalObject, Integer, StorageKeys, RemovalKeys };
struct Argument {
    // Entries written as {} default to Nothing and so accept any first argument.
    Form form = Form::Nothing;
    std::vector<Member> members;
};

bool strings(const json& value) {
    // An empty array counts as a list of strings.
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_string()) return false;
    return true;
}

bool is_kind(const json& value, Kind kind) {
    switch (kind) {
    case Kind::Boolean: return value.is_boolean();
    case Kind::Integer: return value.is_number_integer();
    case Kind::String: return value.is_string();
    case Kind::Strings: return strings(value);
    case Kind::StringOrStrings: return value.is_string() || strings(value);
    }
    return false;
}

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::Boolean: return "a boolean";
    case Kind::Integer: return "an integer";
    case Kind::String: return "a string";
    case Kind::Strings: return "a list of strings";
    case Kind::StringOrStrings: return "a string or a list of strings";
    }
    return "";
}

Status check_argument(const std::string& name, const Argument& shape, const json& args) {
    json value = arg(args, 0);
    auto refuse = [&](const std::string& what) { return Status(Err{name + ": " + what}); };
    switch (shape.form) {
    case Form::Nothing:
    case Form::Any: return success();
    case Form::Integer: return value.is_number_integer() ? success() : refuse("the argument must be an integer");
    case Form::StorageKeys:
        // Null, an object, a string or a list of strings are all accepted as keys for get; removal
        // accepts only the string forms.
        return value.is_null() || value.is_object() || is_kind(value, Kind::StringOrStrings)
                   ? success()
                   : refuse("the keys must be a string, a list of strings or an object");
    case Form::RemovalKeys:
        return is_kind(value, Kind::StringOrStrings) ? success()
                                                     : refuse("the keys must be a string or a list of strings");
    case Form::OptionalObject:
        // A missing or null argument passes; anything else must be an object with well-typed
        // members.
        if (value.is_null()) return success();
        [[fallthrough]];
    case Form::Object:
        if (!value.is_object()) return refuse("the argument must be an object");
        // Members are checked in table order and the first mismatch is reported. For example,
        // {"active": "yes"} for tabs.query gives "tabs.query: \"active\" must be a boolean".
        for (const auto& member : shape.members) {
            auto it = value.find(member.key);
            // Absent and null are the same to every call here.
            if (it == value.end() || it->is_null() || is_kind(*it, member.kind)) continue;
            return refuse(std::string("\"") + member.key + "\" must be " + kind_name(member.kind));
        }
        return success();
    }
    return success();
}

using Handler = void (*)(Call&);
struct Entry {
    Handler handler;
    Argument argument;
};

// Built once on first use. The transparent comparator lets lookups run without building a key. A
// name absent from this table is refused as not supported.
const std::map<std::string, Entry, std::less<>>& handlers() {
    static const std::vector<Member> kWindowQuery = {{"populate", Kind::Boolean}, {"windowTypes", Kind::Strings}};
    static const std::vector<Member> kPermissions = {{"permissions", Kind::Strings}, {"origins", Kind::Strings}};
    static const std::map<std::string, Entry, std::less<>> table = {
        {"runtime.sendMessage", {runtime_send_message, {Form::Any}}},
        {"runtime.openOptionsPage", {runtime_open_options_page, {}}},
        {"tabs.query",
         {tabs_query,
          {Form::Object,
           {{"active", Kind::Boolean},
            {"currentWindow", Kind::Boolean},
            {"lastFocusedWindow", Kind::Boolean},
            {"windowId", Kind::Integer},
            {"url", Kind::StringOrStrings},
            {"title", Kind::String}}}}},
        {"tabs.get", {tabs_get, {Form::Integer}}},
        {"tabs.create", {tabs_create, {Form::Object, {{"url", Kind::String}, {"active", Kind::Boolean}}}}},
        {"windows.getAll", {windows_get_all, {Form::OptionalObject, kWindowQuery}}},
        {"windows.getCurrent",
         {[](Call& call) { windows_get_one(call, current_window(call)); }, {Form::OptionalObject, kWindowQuery}}},
        {"windows.getLastFocused",
         {[](Call& call) {
              auto delegate = call.controller.delegate();
              // Without a delegate, or when none is focused, this answers "No current window".
              windows_get_one(call, delegate ? delegate->focused_window(*call.sender.context) : nullptr);
          },
          {Form::OptionalObject, kWindowQuery}}},
        {"permissions.request", {permissions_request, {Form::Object, kPermissions}}},
        {"permissions.contains",
         {[](Call& call) { call.reply(json(contains(*call.sender.context, arg(call.args, 0)))); },
          {Form::Object, kPermissions}}},
        {"permissions.getAll",
         {[](Call& call) {
              // Lists only grants whose status counts as granted, explicit or implicit.
              call.reply(json{{"permissions", call.sender.context->granted_permissions()},
                              {"origins", call.sender.context->granted_patterns()}});
          },
          {}}},
        {"storage.local.get", {[](Call& call) { storage_call(call, "get"); }, {Form::StorageKeys}}},
        {"storage.local.set", {[](Call& call) { storage_call(call, "set"); }, {Form::Object}}},
        {"storage.local.remove", {[](Call& call) { storage_call(call, "remove"); }, {Form::RemovalKeys}}},
        {"storage.local.clear", {[](Call& call) { storage_call(call, "clear"); }, {}}},
    };
    return table;
}

}

// A missing or non-array "args" becomes an empty list, so handlers always index an array. Each
// failure before the handler runs answers once with an error, and the handler itself answers
// either at once or later.
void handle_api_message(ExtensionController& controller, const Sender& sender, const std::string& text, Reply reply) {
    auto read = read_message(text);
    if (!read) return reply(Err{"Malformed extension API call: " + read.error()});
    json& message = *read;
    if (!message.is_object() || !message.value("call", json()).is_string())
        return reply(Err{std::string("Malformed extension API call")});
    std::string name = message["call"].get<std::string>();
    json args = message.value("args", json::array());
    if (!args.is_array()) args = json::array();
    auto entry = handlers().find(name);
    if (entry == handlers().end()) return reply(Err{name + " is not supported"});
    if (auto checked = check_argument(name, entry->second.argument, args); !checked) return reply(Err{checked.error()});
    // `call` refers to the locals here and to `reply`; a handler that answers later must copy what
    // it needs before returning.
    Call call{controller, sender, args, reply};
    entry->second.handler(call);
}

}
