// The page-side passkey bridge in the real engine: the classes it supplies, the request texts it
// posts to "vornPasskey", the credentials and exceptions it makes of the replies, and how a
// waiting request ends (abort, timeout, page hide, a busy authenticator).
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "util/assets.h"
#include "util/base64.h"
#include "framework/webext/protocol.h"
#include "util/gobject_ptr.h"
#include "web_fixture.h"

using namespace vorn::test;
using nlohmann::json;

namespace {

// Page helpers, injected before the bridge. Long timers (the bridge's ceremony timeouts) are
// recorded, and fire after t.fast ms once a test sets it.
const char* kPageHelpers = R"JS(
window.t = {
  timers: [],
  fast: 0,
  describe(e) {
    if (e instanceof DOMException) return 'DOMException ' + e.name + ': ' + e.message;
    if (e instanceof Error) return e.constructor.name + ': ' + e.message;
    return typeof e + ' ' + String(e);
  },
  // The outcome of a promise as one text, for promises expected to settle soon.
  async outcome(promise) {
    try { await promise; return 'fulfilled'; } catch (e) { return t.describe(e); }
  },
  // Keeps a promise's state under t.tracked[name] for promises that settle later.
  tracked: {},
  track(name, promise) {
    const box = t.tracked[name] = { state: 'pending' };
    promise.then(v => { box.state = 'fulfilled'; box.value = v; },
                 e => { box.state = 'rejected'; box.error = t.describe(e); });
  },
  bytes(buffer) { return Array.from(new Uint8Array(buffer)).join(','); },
  text(buffer) { return new TextDecoder().decode(buffer); },
  createOptions(extra) {
    return Object.assign({
      challenge: new Uint8Array([1, 2, 3, 4]).buffer,
      rp: { id: '127.0.0.1', name: 'Test' },
      user: { id: new Uint8Array([9, 9]), name: 'ann', displayName: 'Ann' },
      pubKeyCredParams: [{ type: 'public-key', alg: -7 }]
    }, extra || {});
  },
  getOptions(extra) {
    return Object.assign({ challenge: new Uint8Array([1, 2, 3, 4]) }, extra || {});
  }
};
(function () {
  const realSetTimeout = window.setTimeout;
  window.setTimeout = function (fn, delay) {
    if (typeof delay === 'number' && delay >= 30000) {
      t.timers.push(delay);
      if (t.fast) delay = t.fast;
    }
    return realSetTimeout.call(window, fn, delay);
  };
})();
)JS";

// Reads the bridge script from the assets on every call, so each fixture injects its own copy;
// RunsOncePerDocument relies on this to inject the same script twice into one page.
std::string bridge_source() { return std::string(vorn::assets::text("scripts/passkeys.js")); }

// Base64url-encodes the raw bytes of a text; the clientDataJSON constants below are built this way
// so the page can turn them back into the same JSON with t.text.
std::string b64u(std::string_view text) { return vorn::encode_base64url(vorn::as_bytes(text)); }

// Builds the error reply the bridge turns into a rejection: {"error":name,"message":message}. With
// the default empty message the tests expect the bridge's stock text, for example "The operation
// either timed out or was not allowed." for NotAllowedError.
std::string error_reply(const std::string& name, const std::string& message = "") {
    return json{{"error", name}, {"message", message}}.dump();
}

// What the native side does with one create or get request.
struct Answer {
    // Wait keeps the request pending until finish() or an honoured cancel answers it. Text sends
    // the text back as the reply value. Failure makes the post itself fail with the text as its
    // error message. A default-built Answer is Wait, which is why the default respond keeps every
    // ceremony waiting.
    enum class Kind { Wait, Text, Failure } kind = Kind::Wait;
    std::string text;
    static Answer wait() { return {}; }
    // The text is the reply the page decodes, for example registration_reply().dump() or an
    // error_reply.
    static Answer with(std::string text) { return {Kind::Text, std::move(text)}; }
    // Only the message-handler transport can fail a post; the extension transport ignores the
    // failure flag and sends the text as an ordinary reply.
    static Answer failure(std::string message) { return {Kind::Failure, std::move(message)}; }
};

// Answers one message: the reply text, or (for a failed post) the error message.
using Send = std::function<void(const std::string& text, bool failure)>;

// Plays the native end of "vornPasskey": answers availability and cancel itself, lets one
// ceremony run at a time (refusing others with NotAllowedError, as it refuses subframes) and
// answers create and get through `respond`. It listens either as a reply-capable script message
// handler on the fixture's content manager or on the web-process extension's channel.
class NativeSide {
public:
    // MessageHandler registers a reply-capable script message handler named "vornPasskey" on the
    // content manager. Extension listens for user messages on the view, which carry the posting
    // frame's URL and main-frame flag.
    enum class Transport { MessageHandler, Extension };

    // Each signal is connected with this object's address as user data, so the object has to
    // outlive its connections; the destructor disconnects by that same address.
    NativeSide(WebFixture& page, Transport transport) : page_(page), transport_(transport) {
        if (transport_ == Transport::MessageHandler) {
            // The detailed signal name limits the callback to messages sent to "vornPasskey"; the
            // handler is registered in the default world (nullptr world name) after the connection
            // exists.
            g_signal_connect(page_.content_manager(), "script-message-with-reply-received::vornPasskey",
                             G_CALLBACK(&on_script_message), this);
            webkit_user_content_manager_register_script_message_handler_with_reply(page_.content_manager(),
                                                                                   "vornPasskey", nullptr);
        } else {
            g_signal_connect(page_.view(), "user-message-received", G_CALLBACK(&on_user_message), this);
        }
    }
    // Tearing down the connections and the registration lets a test replace the native side with a
    // new one (WithoutAHandlerRefusesAndAsksAgainForAvailability does) without a later message
    // reaching a destroyed object.
    ~NativeSide() {
        if (transport_ == Transport::MessageHandler) {
            g_signal_handlers_disconnect_by_data(page_.content_manager(), this);
            webkit_user_content_manager_unregister_script_message_handler(page_.content_manager(), "vornPasskey");
        } else {
            g_signal_handlers_disconnect_by_data(page_.view(), this);
        }
    }
    // Copies are refused because the GLib callbacks hold this object's address; the fixture keeps
    // it behind a unique_ptr so the address never changes.
    NativeSide(const NativeSide&) = delete;
    NativeSide& operator=(const NativeSide&) = delete;

    // Called for each create or get that arrives while nothing is waiting, with the parsed
    // request. Tests replace it per case; lambdas that capture by reference (as in the loops
    // below) are only called while the captured case is still alive.
    std::function<Answer(const json& request)> respond = [](const json&) { return Answer::wait(); };
    // Sent back verbatim for every "available" request; tests set it to error, null or false
    // replies to check which answers the bridge remembers.
    std::string availability_reply = R"({"available":true})";
    // Whether a cancel ends the waiting ceremony (with NotAllowedError), as the real side does.
    bool honour_cancel = true;

    // Every text the page posted, in order, with the frame it came from (extension only).
    std::vector<std::string> texts;
    // One entry per extension message, recorded before receive() decides anything: the first
    // member is the main-frame flag, the second the URL from the message parameters. So a refused
    // subframe post still shows up here.
    std::vector<std::pair<bool, std::string>> frames;
    // Parses every recorded text again on each call and keeps the JSON objects whose "kind"
    // matches. Parsing with exceptions off turns malformed texts into a discarded value, which
    // fails is_object() and is skipped. The result reflects everything posted so far, which is
    // what the polling helpers need.
    std::vector<json> of_kind(const std::string& kind) const {
        std::vector<json> found;
        for (const auto& text : texts) {
            auto message = json::parse(text, nullptr, false);
            if (message.is_object() && message.value("kind", "") == kind) found.push_back(message);
        }
        return found;
    }
    // True from the moment respond returns Wait until finish() runs, either from a test or from a
    // cancel whose id matches.
    bool busy() const { return waiting_.has_value(); }
    // Answers the ceremony that is waiting.
    void finish(const std::string& text) {
        // ASSERT_TRUE in a void function returns from finish on failure, so finishing with no
        // waiting ceremony records a test failure and sends nothing.
        ASSERT_TRUE(waiting_) << "no ceremony is waiting";
        // The waiting entry is moved out and the slot cleared before the reply goes out, so busy()
        // is already false by the time the page can see the answer and post its next request.
        auto waiting = std::move(*waiting_);
        waiting_.reset();
        waiting.send(text, false);
    }

private:
    // The id is matched against cancel messages; send keeps the platform's reply object alive
    // until the ceremony is answered.
    struct Waiting {
        std::uint64_t id;
        Send send;
    };

    // The reply is referenced into a shared_ptr so it outlives this signal emission when the
    // ceremony is kept waiting, and is unreferenced when the last copy of send goes away. The
    // JavaScript context is retained so a string value can still be created when the answer comes
    // later.
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
        auto held = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                              webkit_script_message_reply_unref);
        auto context = vorn::GObjectPtr<JSCContext>::retain(jsc_value_get_context(value));
        Send send = [held, context](const std::string& text, bool failure) {
            // A failed post reaches the page as a rejection;
            // TurnsErrorRepliesIntoTheExceptionsPagesExpect expects "Error: handler gone" for
            // Answer::failure("handler gone").
            if (failure) return webkit_script_message_reply_return_error_message(held.get(), text.c_str());
            auto answer = vorn::GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context.get(), text.c_str()));
            webkit_script_message_reply_return_value(held.get(), answer.get());
        };
        // Anything other than a string is recorded as an empty text, which fails JSON parsing and
        // is answered with a TypeError reply. This transport carries no frame information, so
        // every message is treated as coming from the main frame.
        vorn::GCharPtr text{jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr};
        static_cast<NativeSide*>(data)->receive(text ? text.get() : "", true, std::move(send));
        // Returning TRUE tells WebKit that this handler will answer through the reply object,
        // possibly later.
        return TRUE;
    }

    // Returns FALSE for messages on another name or with parameters of another type, leaving them
    // to other handlers. The format unpacks the message name, the posted text, and a tuple of URL,
    // origin, main-frame flag and a further flag; the &s strings are borrowed from the message, so
    // they are copied into frames and receive() while it is still alive.
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        if (std::string_view(webkit_user_message_get_name(message)) != vorn::kiln::protocol::channel) return FALSE;
        GVariant* params = webkit_user_message_get_parameters(message);
        if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(vorn::kiln::protocol::call_type))) return FALSE;
        const char *name = nullptr, *text = nullptr, *url = nullptr, *origin = nullptr;
        gboolean main_frame = FALSE, current = FALSE;
        g_variant_get(params, "(&s&s(&s&sbb))", &name, &text, &url, &origin, &main_frame, &current);
        auto held = vorn::GObjectPtr<WebKitUserMessage>::retain(message);
        // The failure flag is ignored here: every answer, error replies included, goes back as a
        // successful reply carrying the text, wrapped in the protocol's reply type with TRUE as
        // its first member.
        Send send = [held](const std::string& reply, bool) {
            webkit_user_message_send_reply(
                held.get(),
                webkit_user_message_new(vorn::kiln::protocol::channel,
                                        g_variant_new(vorn::kiln::protocol::reply_type, TRUE, reply.c_str())));
        };
        auto* self = static_cast<NativeSide*>(data);
        // Recorded before receive(), so TravelsOverTheExtensionChannelWhichNamesTheFrame can see
        // the subframe's refused post as the last entry.
        self->frames.emplace_back(main_frame != FALSE, url);
        self->receive(text, main_frame != FALSE, std::move(send));
        return TRUE;
    }

    // Checks run in a fixed order: malformed text, then subframe, then availability and cancel,
    // then the busy refusal, then respond. Because cancel is handled before the busy check, a
    // cancel always gets through while a ceremony waits. Every text is recorded first, including
    // ones that are refused.
    void receive(std::string text, bool main_frame, Send send) {
        texts.push_back(text);
        auto message = json::parse(text, nullptr, false);
        if (!message.is_object()) return send(error_reply("TypeError"), false);
        if (!main_frame) return send(error_reply("NotAllowedError"), false);
        std::string kind = message.value("kind", "");
        // Requests without an id (availability does not send one) read as 0.
        std::uint64_t id = message.value("id", std::uint64_t{0});
        if (kind == "available") return send(availability_reply, false);
        if (kind == "cancel") {
            // Example: a get with id 1 is waiting and a cancel with id 1 arrives; finish sends
            // NotAllowedError to the get's reply, and the cancel itself is then answered with
            // "{}". A cancel with another id, or with honour_cancel off, leaves the ceremony
            // waiting.
            if (honour_cancel && waiting_ && waiting_->id == id) finish(error_reply("NotAllowedError"));
            return send("{}", false);
        }
        // Only one ceremony runs at a time: a second create or get is refused without calling
        // respond, which is what ASecondRequestWhileOneRunsIsRefusedAndTheFirstGoesOn checks.
        if (waiting_) return send(error_reply("NotAllowedError"), false);
        Answer answer = respond(message);
        // A Wait answer stores the id and the reply callback; any other answer is sent at once, so
        // busy() never turns true for it.
        if (answer.kind == Answer::Kind::Wait) {
            waiting_ = Waiting{id, std::move(send)};
            return;
        }
        send(answer.text, answer.kind == Answer::Kind::Failure);
    }

    // A reference: TearDown destroys the native side before the page so the destructor can still
    // reach the content manager or view.
    WebFixture& page_;
    Transport transport_;
    // Holds at most one ceremony, the one that makes busy() true.
    std::optional<Waiting> waiting_;
};

// Reply values the tests decode again in the page.
const std::string kCredentialId = vorn::encode_base64url(
    vorn::Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xfb, 0xff});
// The challenge text matches the one the bridge posts for the [1, 2, 3, 4] challenge of
// t.createOptions, as the expected request texts show; the page only checks that the JSON comes
// back unchanged.
const std::string kClientData = b64u(R"({"type":"webauthn.create","challenge":"AQIDBA"})");
const std::string kAssertionClientData = b64u(R"({"type":"webauthn.get","challenge":"AQIDBA"})");

// A create success in the shape the bridge reads: top-level id, attachment and extension results,
// and a response whose binary fields are base64url. The byte values are chosen to be recognisable
// when the tests read them back, for example 0xa3, 0x63, 0x66 appears in the page as "163,99,102".
json registration_reply() {
    return {{"authenticatorAttachment", "platform"},
            {"clientExtensionResults", {{"credProps", {{"rk", true}}}}},
            {"id", kCredentialId},
            {"response",
             {{"attestationObject", vorn::encode_base64url(vorn::Bytes{0xa3, 0x63, 0x66})},
              {"authenticatorData", vorn::encode_base64url(vorn::Bytes{7, 7, 7})},
              {"clientDataJSON", kClientData},
              {"publicKey", vorn::encode_base64url(vorn::Bytes{0x30, 0x59, 0x30})},
              {"publicKeyAlgorithm", -7},
              {"transports", {"internal"}}}}};
}

// With nullopt the userHandle key is left out; with an empty string it is present but empty.
// BuildsAssertionsWithAndWithoutAUserHandle expects both to give a null userHandle.
json assertion_reply(const std::optional<std::string>& user_handle) {
    json response = {{"authenticatorData", vorn::encode_base64url(vorn::Bytes{5, 5})},
                     {"clientDataJSON", kAssertionClientData},
                     {"signature", vorn::encode_base64url(vorn::Bytes{0x30, 0x44, 0xfe})}};
    if (user_handle) response["userHandle"] = *user_handle;
    return {{"authenticatorAttachment", "platform"},
            {"clientExtensionResults", json::object()},
            {"id", kCredentialId},
            {"response", response}};
}

// Two loopback servers give two distinct origins for the cross-origin frame. page and native sit
// behind unique_ptr so a test can build its own page (an insecure one, or one with the extension
// transport) and so teardown order can be controlled.
struct PasskeysJs : ::testing::Test {
    LoopbackServer server;
    LoopbackServer other;  // a second origin for cross-origin frames
    std::unique_ptr<WebFixture> page;
    std::unique_ptr<NativeSide> native;

    void SetUp() override {
        // Each path serves a small document; next.html is only used to navigate away, which starts
        // a new document with its own request numbering and availability answer.
        server.serve("/page.html", "<!doctype html><title>page</title><p>page</p>");
        server.serve("/next.html", "<!doctype html><title>next</title><p>next</p>");
        server.serve("/inner.html", "<!doctype html><p>inner</p>");
        other.serve("/inner.html", "<!doctype html><p>other inner</p>");
        // frames.html embeds one same-origin frame and one frame from the second server, so frame
        // checks cover both cases.
        server.serve("/frames.html",
                     "<!doctype html><iframe id=same src='/inner.html'></iframe><iframe id=cross src='" +
                         other.url("/inner.html") + "'></iframe>");
    }
    // The native side goes first: its destructor disconnects from the page's content manager or
    // view, which must still exist at that point.
    void TearDown() override {
        native.reset();
        page.reset();
    }

    // A page with the helpers, anything in `before`, then the bridge (top frame only, as the
    // program injects it), and a native side listening.
    void open(const std::string& path = "/page.html", std::vector<UserScript> before = {},
              Frames bridge_frames = Frames::Top, bool with_native = true) {
        // The helpers run in every frame and before any other script, so the timer hook is in
        // place before the bridge schedules anything. Scripts in `before` come next, so the bridge
        // finds whatever they define (a fake engine, a frame reporter) already present.
        std::vector<UserScript> scripts{{kPageHelpers, Frames::All}};
        for (auto& script : before) scripts.push_back(std::move(script));
        scripts.push_back({bridge_source(), bridge_frames});
        page = std::make_unique<WebFixture>(std::move(scripts));
        // The native side is attached before the load so the handler exists when the page's
        // scripts run; with_native false leaves the page with no handler at all.
        if (with_native) native = std::make_unique<NativeSide>(*page, NativeSide::Transport::MessageHandler);
        ASSERT_TRUE(page->load(server.url(path)));
    }

    // Results come back as JSON text, so strings arrive quoted: a page value of boolean type reads
    // as "\"boolean\"".
    std::string js(const std::string& script) { return page->js(script); }
    std::string outcome(const std::string& promise_expression) {
        // The expression is evaluated inside the async body, so the promise is created and awaited
        // in the page and the result is always a quoted text such as "\"fulfilled\"" or
        // "\"DOMException AbortError: ...\"".
        return page->js_async("return await t.outcome(" + promise_expression + ");");
    }
    // JSON-encodes a text, adding quotes and escapes, to match what js() returns: quoted("Error:
    // handler gone") is "\"Error: handler gone\"".
    std::string quoted(const std::string& text) { return json(text).dump(); }
    // Starts a request that the native side keeps waiting, tracked as t.tracked[name].
    ::testing::AssertionResult start_waiting(const std::string& name, const std::string& call) {
        // The request is started and tracked without awaiting it; the trailing true gives the
        // script a plain value to return.
        js("t.track('" + name + "', " + call + "); true");
        // busy() turns true only once respond has returned Wait, so success means the request
        // reached the native side and is now pending there; the wait is bounded at three seconds.
        if (run_until([&] { return native->busy(); }, 3s)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the native side got no request from " << call;
    }
    bool wait_for_cancel(std::size_t count = 1) {
        // Counts every cancel posted so far, not only new ones, so callers pass the running total
        // they expect (2 for the second cancel of a test).
        return run_until([&] { return native->of_kind("cancel").size() >= count; }, 3s);
    }
};

// Checks that the bridge gives a secure page the six classes the engine would have, shaped like
// built-in interfaces: they refuse construction with or without new, their window properties are
// writable, hidden from enumeration and configurable, and their name matches.
TEST_F(PasskeysJs, SuppliesTheMissingClassesAsTheEngineWould) {
    open();
    // An empty asset would make every check below fail for a less obvious reason, so this is
    // checked first.
    ASSERT_FALSE(vorn::assets::text("scripts/passkeys.js").empty());
    EXPECT_EQ(js("isSecureContext"), "true") << "http on 127.0.0.1 counts as a secure context";
    EXPECT_EQ(js("[typeof PublicKeyCredential, typeof CredentialsContainer, typeof Credential,"
                 " typeof AuthenticatorResponse, typeof AuthenticatorAttestationResponse,"
                 " typeof AuthenticatorAssertionResponse]"),
              R"(["function","function","function","function","function","function"])");

    for (const char* name : {"PublicKeyCredential", "CredentialsContainer", "AuthenticatorAttestationResponse",
                             "AuthenticatorAssertionResponse", "Credential"}) {
        SCOPED_TRACE(name);
        std::string n = name;
        EXPECT_EQ(js("(() => { try { new " + n + "(); return 'made'; } catch (e) { return t.describe(e); } })()"),
                  "\"TypeError: Illegal constructor\"");
        EXPECT_EQ(js("(() => { try { " + n + "(); return 'made'; } catch (e) { return t.describe(e); } })()"),
                  "\"TypeError: Illegal constructor\"");
        // [true,false,true] are writable, enumerable and configurable, the same pattern built-in
        // interface properties have.
        EXPECT_EQ(js("(() => { const d = Object.getOwnPropertyDescriptor(window, '" + n +
                     "'); return [d.writable, d.enumerable, d.configurable, " + n + ".name]; })()"),
                  "[true,false,true,\"" + n + "\"]");
    }

    // PublicKeyCredential and the attestation response are checked through their prototypes, the
    // assertion response through its constructor, which must inherit from AuthenticatorResponse's
    // constructor. navigator.credentials must be one stable object with the CredentialsContainer
    // tag.
    EXPECT_EQ(
        js("[Object.getPrototypeOf(PublicKeyCredential.prototype) === Credential.prototype,"
           " Object.getPrototypeOf(AuthenticatorAttestationResponse.prototype) === AuthenticatorResponse.prototype,"
           " Object.getPrototypeOf(AuthenticatorAssertionResponse) === AuthenticatorResponse,"
           " navigator.credentials instanceof CredentialsContainer,"
           " navigator.credentials === navigator.credentials,"
           " Object.prototype.toString.call(navigator.credentials),"
           " 'rawId' in PublicKeyCredential.prototype, 'getTransports' in AuthenticatorAttestationResponse.prototype,"
           " 'userHandle' in AuthenticatorAssertionResponse.prototype, typeof navigator.credentials.store]"),
        R"([true,true,true,true,true,"[object CredentialsContainer]",true,true,true,"function"])");
    // The prototypes' members work only on credentials the bridge made.
    EXPECT_EQ(
        js("(() => { try { return PublicKeyCredential.prototype.rawId; } catch (e) { return t.describe(e); } })()"),
        "\"TypeError: Illegal invocation\"");
    // Calling a response method on the bare prototype must fail the same way as reading a
    // credential field there.
    EXPECT_EQ(js("(() => { try { return AuthenticatorAttestationResponse.prototype.getTransports(); }"
                 " catch (e) { return t.describe(e); } })()"),
              "\"TypeError: Illegal invocation\"");

    // The guard and the replacements.
    EXPECT_EQ(js("(() => { const d = Object.getOwnPropertyDescriptor(window, '__VORN_PASSKEYS__');"
                 " return [d.value, d.writable, d.enumerable, d.configurable]; })()"),
              "[true,false,false,false]");
    // The replaced create and get keep the descriptor built-in methods have: writable, not
    // enumerable, configurable.
    EXPECT_EQ(
        js("['create', 'get'].map(n => { const d = Object.getOwnPropertyDescriptor(CredentialsContainer.prototype, n);"
           " return [d.writable, d.enumerable, d.configurable].join(); })"),
        R"(["true,false,true","true,false,true"])");
    EXPECT_EQ(js("typeof PublicKeyCredential.getClientCapabilities"), "\"undefined\"")
        << "only added where the engine has it";
    // Resolves only when the value is exactly false; any other value is thrown so that outcome
    // shows it.
    EXPECT_EQ(outcome("PublicKeyCredential.isConditionalMediationAvailable().then(v => { if (v !== false) throw v; })"),
              "\"fulfilled\"");
    EXPECT_EQ(outcome("navigator.credentials.preventSilentAccess()"), "\"fulfilled\"");
}

// Requests without a publicKey member are refused in the page with NotSupportedError, whether the
// argument is absent, empty, names another credential type or has publicKey set to null; store is
// refused the same way.
TEST_F(PasskeysJs, RequestsWithoutPublicKeyGetTheEnginesRefusal) {
    open();
    const std::string refused = "\"DOMException NotSupportedError: The requested credential type is not supported.\"";
    EXPECT_EQ(outcome("navigator.credentials.get({ password: true })"), refused);
    EXPECT_EQ(outcome("navigator.credentials.get()"), refused);
    EXPECT_EQ(outcome("navigator.credentials.create({})"), refused);
    EXPECT_EQ(outcome("navigator.credentials.create({ publicKey: null })"), refused);
    EXPECT_EQ(outcome("navigator.credentials.store({})"), refused);
    // Nothing was posted, which shows the refusal comes from the page side.
    EXPECT_TRUE(native->texts.empty());
}

// Pages that the engine would not give WebAuthn (no secure context) get nothing.
TEST_F(PasskeysJs, LeavesInsecurePagesWithoutPasskeys) {
    // Built by hand because open() loads from the loopback server, which counts as secure;
    // about:blank does not. typeof t being "object" shows the helpers ran, so the absence of every
    // passkey class is the bridge's doing.
    std::vector<UserScript> scripts{{kPageHelpers, Frames::All}, {bridge_source(), Frames::Top}};
    page = std::make_unique<WebFixture>(std::move(scripts));
    native = std::make_unique<NativeSide>(*page, NativeSide::Transport::MessageHandler);
    ASSERT_TRUE(page->load_html("<p>blank</p>", "about:blank"));
    EXPECT_EQ(js("[typeof t, isSecureContext, typeof PublicKeyCredential, typeof navigator.credentials,"
                 " typeof window.__VORN_PASSKEYS__]"),
              R"(["object",false,"undefined","undefined","undefined"])");
}

// The frame reports what it sees to the top page, which collects the reports.
const char* kFrameReporter = R"JS(
if (window.top === window) {
  window.reports = [];
  addEventListener('message', e => reports.push(e.data));
} else {
  addEventListener('load', () => parent.postMessage(
      [location.origin, typeof window.__VORN_PASSKEYS__, typeof window.PublicKeyCredential,
       typeof navigator.credentials], '*'));
}
)JS";

// The bridge is injected into every frame here, and the frames still see no guard, classes or
// credentials container, while the top page has the guard; nothing is posted from any frame.
TEST_F(PasskeysJs, SubframesGetNoBridgeEvenWhenTheScriptRunsThere) {
    open("/frames.html", {{kFrameReporter, Frames::All}}, Frames::All);
    // Each frame reports once on load, so two reports mean both frames have run their scripts.
    ASSERT_TRUE(page->wait_until("reports.length === 2"));
    EXPECT_EQ(js("typeof window.__VORN_PASSKEYS__"), "\"boolean\"");
    // slice(1) drops the origin, leaving the three typeof results, which are the same for both
    // frames.
    EXPECT_EQ(js("reports.sort().map(r => r.slice(1).join())"),
              R"(["undefined,undefined,undefined","undefined,undefined,undefined"])");
    // std::set sorts its ASCII origins the same way the page's sort() does, so the array shows one
    // report from each server, including the cross-origin one.
    EXPECT_EQ(js("reports.map(r => r[0]).sort()"), json(std::set<std::string>{server.origin(), other.origin()}).dump());
    EXPECT_TRUE(native->texts.empty());
}

// call starts a request in the page; expected is the exact text the native side must receive for
// it.
struct MessageCase {
    const char* name;
    std::string call;      // page expression starting a request
    std::string expected;  // the text the native side receives
};

TEST_F(PasskeysJs, PostsRequestTextsAsTheNativeSideReadsThem) {
    // The expected texts show how options are converted: buffers and views become base64url, a
    // view contributing only its own bytes (subarray(2, 5) gives 250, 251, 252; the DataView gives
    // 255, 254); unknown members, rp.name, transports, residentKey, attestation, timeout and
    // userVerification are dropped; user.name is made a string (42 gives "42"); credProps becomes
    // a boolean, false when extensions is empty; absent rp, names and lists become {}, "" and [];
    // id comes last.
    const std::vector<MessageCase> cases = {
        {"full create",
         "navigator.credentials.create({ publicKey: t.createOptions({"
         "  user: { id: new Uint8Array([1, 2, 250, 251, 252, 3]).subarray(2, 5), name: 42, displayName: '' },"
         "  pubKeyCredParams: [{ type: 'public-key', alg: -7 }, { type: 'public-key', alg: -257, extra: 1 }],"
         "  excludeCredentials: [{ type: 'public-key', id: new DataView(new Uint8Array([0, 255, 254, 1]).buffer, 1, 2),"
         "                         transports: ['usb'] }],"
         "  authenticatorSelection: { authenticatorAttachment: 'platform', residentKey: 'required' },"
         "  extensions: { credProps: 1, other: 'x' }, attestation: 'direct', timeout: 60000 }) })",
         R"({"kind":"create","publicKey":{"challenge":"AQIDBA","rp":{"id":"127.0.0.1"},)"
         R"("user":{"id":"-vv8","name":"42","displayName":""},)"
         R"("pubKeyCredParams":[{"type":"public-key","alg":-7},{"type":"public-key","alg":-257}],)"
         R"("excludeCredentials":[{"type":"public-key","id":"__4"}],)"
         R"("authenticatorSelection":{"authenticatorAttachment":"platform"},"extensions":{"credProps":true}},"id":1})"},
        {"minimal create",
         "navigator.credentials.create({ publicKey: { challenge: new Uint8Array([255]), user: { id: new "
         "Uint8Array([1]) } } })",
         R"({"kind":"create","publicKey":{"challenge":"_w","rp":{},"user":{"id":"AQ","name":"","displayName":""},)"
         R"("pubKeyCredParams":[],"excludeCredentials":[]},"id":1})"},
        {"create with an rp without id and empty extensions",
         "navigator.credentials.create({ publicKey: t.createOptions({ rp: { name: 'x' }, extensions: {} }) })",
         R"({"kind":"create","publicKey":{"challenge":"AQIDBA","rp":{},"user":{"id":"CQk","name":"ann","displayName":"Ann"},)"
         R"("pubKeyCredParams":[{"type":"public-key","alg":-7}],"excludeCredentials":[],"extensions":{"credProps":false}},"id":1})"},
        {"full get",
         "navigator.credentials.get({ publicKey: t.getOptions({ rpId: '127.0.0.1', userVerification: 'required',"
         "  allowCredentials: [{ type: 'public-key', id: new Uint8Array([251, 255]).buffer, transports: ['internal'] },"
         "                     { id: new Uint8Array(0) }] }) })",
         R"({"kind":"get","publicKey":{"challenge":"AQIDBA","rpId":"127.0.0.1",)"
         R"("allowCredentials":[{"type":"public-key","id":"-_8"},{"id":""}]},"id":1})"},
        {"minimal get", "navigator.credentials.get({ publicKey: t.getOptions() })",
         R"({"kind":"get","publicKey":{"challenge":"AQIDBA","allowCredentials":[]},"id":1})"},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(page->load(server.url("/page.html")));  // a fresh document numbers from 1
        // Cleared so that at(0) is the request of this case and not a leftover from the previous
        // one.
        native->texts.clear();
        // respond is still the default, so the request stays waiting and nothing else is posted
        // before it.
        ASSERT_TRUE(start_waiting("p", c.call));
        EXPECT_EQ(native->texts.at(0), c.expected);
        js("window.dispatchEvent(new PageTransitionEvent('pagehide')); true");  // end it
        // Each case ends with its request rejected before the next reload.
        ASSERT_TRUE(page->wait_until("t.tracked.p.state === 'rejected'"));
    }
}

// Checks what counts as a buffer: strings, plain arrays, lookalike objects and numbers are refused
// with TypeError before anything is posted, while an ArrayBuffer made in another frame is
// accepted.
TEST_F(PasskeysJs, TakesBuffersFromOtherFramesAndRefusesWhatIsNotABuffer) {
    open("/frames.html");
    ASSERT_TRUE(page->wait_until("document.getElementById('same').contentWindow.Uint8Array !== undefined"));
    // Any request that does reach the native side ends at once instead of waiting.
    native->respond = [](const json&) { return Answer::with(error_reply("NotAllowedError")); };

    const std::string refused = "\"TypeError: Expected an ArrayBuffer or a view of one\"";
    // The third option fakes the ArrayBuffer tag and byteLength and is still refused, so the tag
    // alone does not make something a buffer.
    for (const std::string options : {
             "t.createOptions({ challenge: 'AQIDBA' })",
             "t.createOptions({ challenge: [1, 2, 3] })",
             "t.createOptions({ challenge: { [Symbol.toStringTag]: 'ArrayBuffer', byteLength: 4 } })",
             "t.createOptions({ user: { id: 'ann' } })",
             "t.createOptions({ excludeCredentials: [{ type: 'public-key', id: 'abc' }] })",
         }) {
        SCOPED_TRACE(options);
        EXPECT_EQ(outcome("navigator.credentials.create({ publicKey: " + options + " })"), refused);
    }
    EXPECT_EQ(outcome("navigator.credentials.get({ publicKey: t.getOptions({ allowCredentials: [{ id: 7 }] }) })"),
              refused);
    // Only the TypeError kind is pinned for a create without user; its message is left open.
    EXPECT_THAT(outcome("navigator.credentials.create({ publicKey: { challenge: new Uint8Array([1]) } })"),
                ::testing::StartsWith("\"TypeError: "));
    EXPECT_TRUE(native->texts.empty()) << "nothing is posted for options that cannot be converted";

    // Requests that fail to convert use up no number: the next one is number 1.
    EXPECT_EQ(outcome("navigator.credentials.get({ publicKey: { challenge:"
                      " document.getElementById('same').contentWindow.Uint8Array.of(6, 7).buffer } })"),
              "\"DOMException NotAllowedError: The operation either timed out or was not allowed.\"");
    // One text with id 1 shows that the seven refused requests above used no number; the challenge
    // is the same-origin frame's bytes 6 and 7.
    ASSERT_EQ(native->texts.size(), 1u);
    EXPECT_EQ(native->texts[0], R"({"kind":"get","publicKey":{"challenge":"Bgc","allowCredentials":[]},"id":1})");
}

// Only requests that are posted use a number: of the five calls, the create with a string
// challenge fails conversion, so the four posted ones read 1, 2, 3, 4.
TEST_F(PasskeysJs, NumbersCeremoniesPerDocument) {
    open();
    native->respond = [](const json&) { return Answer::with(error_reply("NotAllowedError")); };
    // Each call is awaited in turn and answered at once, so no request is ever refused as busy.
    for (int i = 0; i < 3; ++i) outcome("navigator.credentials.get({ publicKey: t.getOptions() })");
    outcome("navigator.credentials.create({ publicKey: t.createOptions({ challenge: 'no' }) })");
    outcome("navigator.credentials.create({ publicKey: t.createOptions() })");
    std::vector<std::uint64_t> ids;
    for (const auto& text : native->texts) ids.push_back(json::parse(text).at("id").get<std::uint64_t>());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));

    // Loading another page starts a new document, whose first request is numbered 1 again.
    ASSERT_TRUE(page->load(server.url("/next.html")));
    native->texts.clear();
    outcome("navigator.credentials.get({ publicKey: t.getOptions() })");
    ASSERT_EQ(native->texts.size(), 1u);
    EXPECT_EQ(json::parse(native->texts[0]).at("id"), 1) << "a new document starts over";
}

// Checks the credential a create produces: classes, member layout, decoded bytes, copies handed
// out by methods, toJSON, and which members can be written.
TEST_F(PasskeysJs, BuildsARegistrationThatBehavesLikeTheEnginesCredential) {
    open();
    native->respond = [](const json&) { return Answer::with(registration_reply().dump()); };
    ASSERT_EQ(page->js_async("window.cred = await navigator.credentials.create({ publicKey: t.createOptions() });"
                             " return true;"),
              "true");

    // Zero own keys and property names: every field and method lives on the prototypes, not on the
    // credential or its response.
    EXPECT_EQ(js("[cred instanceof PublicKeyCredential, cred instanceof Credential, Object.keys(cred).length,"
                 " Object.getOwnPropertyNames(cred).length, cred.response instanceof AuthenticatorAttestationResponse,"
                 " cred.response instanceof AuthenticatorResponse, Object.keys(cred.response).length]"),
              "[true,true,0,0,true,true,0]");
    // for...in lists the inherited enumerable members in this order: the fields first, then the
    // two methods.
    EXPECT_EQ(js("(() => { const seen = []; for (const k in cred) seen.push(k); return seen; })()"),
              R"(["id","rawId","type","authenticatorAttachment","response","getClientExtensionResults","toJSON"])");
    // rawId holds the 18 bytes kCredentialId was made from (0xfb and 0xff read as 251 and 255),
    // and reading it twice gives the same buffer.
    EXPECT_EQ(js("[cred.id, t.bytes(cred.rawId), cred.type, cred.authenticatorAttachment,"
                 " cred.rawId instanceof ArrayBuffer, cred.rawId === cred.rawId]"),
              "[" + quoted(kCredentialId) +
                  R"(,"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,251,255","public-key","platform",true,true])");

    // The binary members match registration_reply in decimal: 0x30, 0x59, 0x30 reads as 48, 89,
    // 48, and the algorithm and transports pass through unchanged.
    EXPECT_EQ(js("[t.text(cred.response.clientDataJSON), t.bytes(cred.response.attestationObject),"
                 " t.bytes(cred.response.getAuthenticatorData()), t.bytes(cred.response.getPublicKey()),"
                 " cred.response.getPublicKeyAlgorithm(), cred.response.getTransports()]"),
              R"([")"
              R"({\"type\":\"webauthn.create\",\"challenge\":\"AQIDBA\"})"
              R"(","163,99,102","7,7,7","48,89,48",-7,["internal"]])");
    // Methods hand out fresh copies; getters the same buffer.
    EXPECT_EQ(
        js("(() => { const r = cred.response;"
           " r.getTransports().push('usb'); new Uint8Array(r.getAuthenticatorData())[0] = 0;"
           " new Uint8Array(r.getPublicKey())[0] = 0;"
           " const e = cred.getClientExtensionResults(); e.credProps = null;"
           " return [r.getTransports(), t.bytes(r.getAuthenticatorData()), t.bytes(r.getPublicKey()),"
           "  cred.getClientExtensionResults(), cred.getClientExtensionResults() !== cred.getClientExtensionResults(),"
           "  r.clientDataJSON === r.clientDataJSON]; })()"),
        R"([["internal"],"7,7,7","48,89,48",{"credProps":{"rk":true}},true,true])");

    // toJSON encodes every buffer as base64url again, so rawId equals id and each response member
    // reads as the same text the reply carried; the key order is the bridge's.
    const std::string expected_json =
        R"({"id":)" + quoted(kCredentialId) + R"(,"rawId":)" + quoted(kCredentialId) +
        R"(,"type":"public-key","authenticatorAttachment":"platform","clientExtensionResults":{"credProps":{"rk":true}},)"
        R"("response":{"clientDataJSON":)" +
        quoted(kClientData) +
        R"(,"attestationObject":"o2Nm","authenticatorData":"BwcH",)"
        R"("publicKey":"MFkw","publicKeyAlgorithm":-7,"transports":["internal"]}})";
    // JSON.stringify calls toJSON, so stringifying the credential itself gives the same text.
    EXPECT_EQ(js("JSON.stringify(cred.toJSON())"), quoted(expected_json));
    EXPECT_EQ(js("JSON.stringify(cred)"), quoted(expected_json));

    // Fields refuse writes (strict code throws, sloppy code is ignored); methods can be replaced.
    EXPECT_EQ(js("(() => { 'use strict'; try { cred.id = 'x'; return 'written'; } catch (e) { return e.name; } })()"),
              "\"TypeError\"");
    // Outside strict mode the write is silently ignored and type still reads "public-key".
    EXPECT_EQ(js("(function () { cred.type = 'x'; return cred.type; })()"), "\"public-key\"");
    // Assigning toJSON creates an own property that shadows the prototype's method, and
    // JSON.stringify then uses it.
    EXPECT_EQ(js("cred.toJSON = () => 'mine'; JSON.stringify(cred)"), "\"\\\"mine\\\"\"");
    // The replacement is now the credential's only own key; the fields stay on the prototype.
    EXPECT_EQ(js("Object.keys(cred)"), R"(["toJSON"])");
}

TEST_F(PasskeysJs, BuildsAssertionsWithAndWithoutAUserHandle) {
    // handle is the userHandle in the reply (nullopt leaves it out); user_handle is what the page
    // reads as bytes or null; json_handle is what toJSON gives.
    struct Case {
        const char* name;
        std::optional<std::string> handle;
        std::string user_handle;  // as the page sees it
        std::string json_handle;  // in toJSON
    };
    // A handle of bytes 1, 2, 255 comes back as those bytes and as base64url in toJSON; an empty
    // handle and an absent one both read as null.
    const std::vector<Case> cases = {
        {"handle", vorn::encode_base64url(vorn::Bytes{1, 2, 255}), "\"1,2,255\"", "\"AQL_\""},
        {"empty handle", std::string(), "null", "null"},
        {"no handle", std::nullopt, "null", "null"},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by reference; the request completes inside this iteration, while c is
        // still alive.
        native->respond = [&](const json&) { return Answer::with(assertion_reply(c.handle).dump()); };
        ASSERT_EQ(page->js_async("window.cred = await navigator.credentials.get({ publicKey: t.getOptions() });"
                                 " return true;"),
                  "true");
        // An assertion's response is not an attestation response and has no getTransports; its
        // extension results are an empty object.
        EXPECT_EQ(js("[cred instanceof PublicKeyCredential, cred.response instanceof AuthenticatorAssertionResponse,"
                     " cred.response instanceof AuthenticatorAttestationResponse, typeof cred.response.getTransports,"
                     " t.bytes(cred.response.authenticatorData), t.bytes(cred.response.signature),"
                     " t.text(cred.response.clientDataJSON), cred.getClientExtensionResults()]"),
                  R"([true,true,false,"undefined","5,5","48,68,254",)"
                  R"("{\"type\":\"webauthn.get\",\"challenge\":\"AQIDBA\"}",{}])");
        // A present handle must be an ArrayBuffer, not a view or a string.
        EXPECT_EQ(js("(() => { const h = cred.response.userHandle;"
                     " return h === null ? null : h instanceof ArrayBuffer ? t.bytes(h) : 'not a buffer'; })()"),
                  c.user_handle);
        EXPECT_EQ(js("JSON.stringify(cred.toJSON().response)"),
                  quoted(R"({"clientDataJSON":")" + kAssertionClientData +
                         R"(","authenticatorData":"BQU","signature":"MET-","userHandle":)" + c.json_handle + "}"));
    }
}

// Maps each error reply to the rejection it must produce: known DOMException names keep their name
// and use the stock text when the message is empty; a given message replaces it; TypeError becomes
// a plain TypeError with "Invalid options" as its stock text; an empty error name counts as no
// error, so that reply is treated as a credential.
TEST_F(PasskeysJs, TurnsErrorRepliesIntoTheExceptionsPagesExpect) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {error_reply("NotAllowedError"),
         "DOMException NotAllowedError: The operation either timed out or was not allowed."},
        {error_reply("InvalidStateError"),
         "DOMException InvalidStateError: The operation either timed out or was not allowed."},
        {error_reply("SecurityError"),
         "DOMException SecurityError: The operation either timed out or was not allowed."},
        {error_reply("NotSupportedError"),
         "DOMException NotSupportedError: The operation either timed out or was not allowed."},
        {error_reply("SecurityError", "not here"), "DOMException SecurityError: not here"},
        {error_reply("TypeError"), "TypeError: Invalid options"},
        {error_reply("TypeError", "bad challenge"), "TypeError: bad challenge"},
        {R"({"error":"","message":"","id":"AA","response":{"signature":"AA","authenticatorData":"AA","clientDataJSON":"AA"}})",
         "fulfilled"},
    };
    open();
    // Every reply is checked through get and then through create, so both paths map errors alike.
    for (const auto& [reply, expected] : cases) {
        SCOPED_TRACE(reply);
        native->respond = [&](const json&) { return Answer::with(reply); };
        EXPECT_EQ(outcome("navigator.credentials.get({ publicKey: t.getOptions() })"), quoted(expected));
        EXPECT_EQ(outcome("navigator.credentials.create({ publicKey: t.createOptions() })"), quoted(expected));
    }
    // A reply that is not JSON rejects with the page's SyntaxError, whose message is left open.
    native->respond = [](const json&) { return Answer::with("not json"); };
    EXPECT_THAT(outcome("navigator.credentials.get({ publicKey: t.getOptions() })"),
                ::testing::StartsWith("\"SyntaxError: "));
    // A post the engine rejects rejects with the engine's reason.
    native->respond = [](const json&) { return Answer::failure("handler gone"); };
    EXPECT_EQ(outcome("navigator.credentials.get({ publicKey: t.getOptions() })"), quoted("Error: handler gone"));
}

// With no handler registered, create and get reject with NotAllowedError and availability reads
// false, and that false is not remembered.
TEST_F(PasskeysJs, WithoutAHandlerRefusesAndAsksAgainForAvailability) {
    // with_native false leaves the page without any "vornPasskey" handler.
    open("/page.html", {}, Frames::Top, false);
    EXPECT_EQ(js("typeof window.webkit"), "\"undefined\"") << "no handler at all";
    const std::string refused = "\"DOMException NotAllowedError: The operation either timed out or was not allowed.\"";
    EXPECT_EQ(outcome("navigator.credentials.create({ publicKey: t.createOptions() })"), refused);
    EXPECT_EQ(outcome("navigator.credentials.get({ publicKey: t.getOptions() })"), refused);
    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "false");

    // The handler appears later: the next call asks, and its answer is then remembered.
    native = std::make_unique<NativeSide>(*page, NativeSide::Transport::MessageHandler);
    // The first call after the handler appears asks the native side; the second is answered from
    // what the page remembered.
    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "true");
    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "true");
    // One text: the native side was created after the earlier calls, and the second availability
    // call posted nothing.
    ASSERT_EQ(native->texts.size(), 1u);
    EXPECT_EQ(native->texts[0], R"({"kind":"available"})");
}

// An error reply and a null reply both read as false and are not remembered, so each call asks
// again; an explicit false is remembered, so the fourth call posts nothing and still reads false.
// That makes three availability requests.
TEST_F(PasskeysJs, RemembersOnlyRealAvailabilityAnswers) {
    open();
    native->availability_reply = error_reply("NotAllowedError");
    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "false");
    native->availability_reply = "null";
    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "false");
    native->availability_reply = R"({"available":false})";
    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "false");
    native->availability_reply = R"({"available":true})";
    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "false")
        << "the false answer is kept for the document";
    EXPECT_EQ(native->of_kind("available").size(), 3u);

    // A new document forgets the remembered false and asks again, which makes four availability
    // requests in all.
    ASSERT_TRUE(page->load(server.url("/next.html")));
    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "true");
    EXPECT_EQ(native->of_kind("available").size(), 4u);
}

// A conditional create rejects at once with NotAllowedError; a conditional get never posts and
// stays pending until its signal aborts, rejecting then with the abort reason as given.
TEST_F(PasskeysJs, ConditionalRequestsNeverReachTheNativeSide) {
    open();
    EXPECT_EQ(outcome("navigator.credentials.create({ mediation: 'conditional', publicKey: t.createOptions() })"),
              "\"DOMException NotAllowedError: The operation either timed out or was not allowed.\"");
    js("window.ctl = new AbortController();"
       " t.track('quiet', navigator.credentials.get({ mediation: 'conditional', publicKey: t.getOptions() }));"
       " t.track('watched', navigator.credentials.get({ mediation: 'conditional', publicKey: t.getOptions(),"
       "  signal: ctl.signal })); true");
    // A later request goes to the native side and back: the conditional ones stayed on the page.
    native->respond = [](const json&) { return Answer::with(error_reply("NotAllowedError")); };
    EXPECT_EQ(outcome("navigator.credentials.get({ publicKey: t.getOptions() })"),
              "\"DOMException NotAllowedError: The operation either timed out or was not allowed.\"");
    // The later request has already been answered, and the conditional gets are still pending.
    EXPECT_EQ(js("[t.tracked.quiet.state, t.tracked.watched.state]"), R"(["pending","pending"])");
    js("ctl.abort('left'); true");
    ASSERT_TRUE(page->wait_until("t.tracked.watched.state === 'rejected'"));
    EXPECT_EQ(js("[t.tracked.watched.error, t.tracked.quiet.state]"), R"(["string left","pending"])");
    // AbortSignal.abort() without a reason gives the platform's AbortError, which the request
    // rejects with.
    EXPECT_EQ(outcome("navigator.credentials.get({ mediation: 'conditional', publicKey: t.getOptions(),"
                      " signal: AbortSignal.abort() })"),
              "\"DOMException AbortError: The operation was aborted.\"");
    // The only text is from the ordinary get; neither conditional request was posted.
    EXPECT_EQ(native->texts.size(), 1u) << "only the later request was posted";
}

// Aborting ends the request with the signal's reason, tells the native side to cancel, and leaves
// the authenticator free for the next request.
TEST_F(PasskeysJs, AbortEndsTheCeremonyAndFreesTheAuthenticator) {
    open();
    // An already aborted signal: its reason, nothing posted, no number used.
    EXPECT_EQ(
        outcome("navigator.credentials.create({ publicKey: t.createOptions(), signal: AbortSignal.abort('early') })"),
        "\"string early\"");
    // An already aborted signal ends the request in the page: nothing is posted and no number is
    // used, so the next request is number 1.
    EXPECT_TRUE(native->texts.empty());

    js("window.ctl = new AbortController(); true");
    ASSERT_TRUE(
        start_waiting("first", "navigator.credentials.create({ publicKey: t.createOptions(), signal: ctl.signal })"));
    js("ctl.abort(new DOMException('user left', 'AbortError')); true");
    ASSERT_TRUE(page->wait_until("t.tracked.first.state === 'rejected'"));
    // A DOMException reason comes through as is, with its own message.
    EXPECT_EQ(js("t.tracked.first.error"), "\"DOMException AbortError: user left\"");
    ASSERT_TRUE(wait_for_cancel());
    auto cancels = native->of_kind("cancel");
    ASSERT_EQ(cancels.size(), 1u);
    // of_kind parses the text into a nlohmann object, which orders keys alphabetically when
    // dumped; the raw text below shows the bridge's own order, kind first.
    EXPECT_EQ(cancels[0].dump(), R"({"id":1,"kind":"cancel"})");
    EXPECT_EQ(native->texts.back(), R"({"kind":"cancel","id":1})");
    // honour_cancel is on, so receive() ended the waiting ceremony when the matching cancel came.
    EXPECT_FALSE(native->busy()) << "the cancel closed the prompt";

    // The next request is not refused as busy, and its success arrives.
    native->respond = [](const json&) { return Answer::with(registration_reply().dump()); };
    EXPECT_EQ(outcome("navigator.credentials.create({ publicKey: t.createOptions() })"), "\"fulfilled\"");
    // The aborted request used 1 and the early abort none, so this request is 2.
    EXPECT_EQ(json::parse(native->texts.back()).at("id"), 2);
}

// With cancels ignored, both ceremonies stay open on the native side and are answered after the
// page has stopped waiting; those late replies must not change either request's outcome.
TEST_F(PasskeysJs, AReplyAfterThePageStoppedWaitingChangesNothing) {
    open();
    native->honour_cancel = false;  // the prompt stays up and answers later
    js("window.ctl = new AbortController(); true");
    ASSERT_TRUE(start_waiting("p", "navigator.credentials.get({ publicKey: t.getOptions(), signal: ctl.signal })"));
    // abort() with no reason rejects with the default AbortError, which is checked below.
    js("ctl.abort(); true");
    ASSERT_TRUE(page->wait_until("t.tracked.p.state === 'rejected'"));
    // A success arriving for a request the page already rejected.
    native->finish(assertion_reply(std::nullopt).dump());

    ASSERT_TRUE(start_waiting("q", "navigator.credentials.get({ publicKey: t.getOptions() })"));
    // A synthetic pagehide, with no navigation, is enough to reject the waiting request with
    // NotAllowedError and send its cancel.
    js("window.dispatchEvent(new PageTransitionEvent('pagehide')); true");
    ASSERT_TRUE(page->wait_until("t.tracked.q.state === 'rejected'"));
    // The native side is still holding q because cancels are ignored, so finishing it here sends a
    // late SecurityError.
    native->finish(error_reply("SecurityError"));

    // A later request's reply comes after both late ones on the same channel.
    native->respond = [](const json&) { return Answer::with(assertion_reply(std::nullopt).dump()); };
    EXPECT_EQ(outcome("navigator.credentials.get({ publicKey: t.getOptions() })"), "\"fulfilled\"");
    EXPECT_EQ(js("[t.tracked.p.state, t.tracked.p.error]"),
              R"(["rejected","DOMException AbortError: The operation was aborted."])");
    EXPECT_EQ(js("[t.tracked.q.state, t.tracked.q.error]"),
              R"(["rejected","DOMException NotAllowedError: The operation either timed out or was not allowed."])");
    ASSERT_TRUE(wait_for_cancel(2));
    // The first cancel was for p (id 1), the second for q (id 2).
    EXPECT_EQ(native->of_kind("cancel")[1].at("id"), 2);
}

// Timeouts are expected within 30000 to 600000 ms: smaller values are raised, larger ones and
// Infinity lowered, and zero, negatives, strings, undefined and NaN get 300000. The helper records
// only delays of at least 30000, so exactly one entry, the ceremony timer, appears per case.
TEST_F(PasskeysJs, ClampsThePageTimeout) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"5000", 30000}, {"45000", 45000},    {"900000", 600000},    {"Infinity", 600000}, {"0", 300000},
        {"-1", 300000},  {"'45000'", 300000}, {"undefined", 300000}, {"NaN", 300000},
    };
    open();
    for (const auto& [timeout, expected] : cases) {
        SCOPED_TRACE(timeout);
        // The recorded timers are reset per case, so t.timers holds only this case's delay.
        js("t.timers = []; window.ctl = new AbortController(); true");
        ASSERT_TRUE(start_waiting(
            "p", "navigator.credentials.get({ signal: ctl.signal, publicKey: t.getOptions({ timeout: " + timeout +
                     " }) })"));
        EXPECT_EQ(js("t.timers"), "[" + std::to_string(expected) + "]");
        js("ctl.abort(); true");
        ASSERT_TRUE(page->wait_until("t.tracked.p.state === 'rejected'"));
        // The cancel reaches the native side after the rejection, so the loop waits for it to free
        // up before starting the next case.
        ASSERT_TRUE(run_until([&] { return !native->busy(); }, 3s));
    }
}

// t.fast = 20 makes the 60000 ms ceremony timer fire after 20 ms, so the request times out at once
// with NotAllowedError and sends its cancel.
TEST_F(PasskeysJs, TimeoutRejectsAndCancels) {
    open();
    js("t.fast = 20; t.track('p', navigator.credentials.create({ publicKey: t.createOptions({ timeout: 60000 }) }));"
       " true");
    ASSERT_TRUE(page->wait_until("t.tracked.p.state !== 'pending'"));
    EXPECT_EQ(js("t.tracked.p.error"),
              "\"DOMException NotAllowedError: The operation either timed out or was not allowed.\"");
    ASSERT_TRUE(wait_for_cancel());
    EXPECT_EQ(native->of_kind("cancel")[0].at("id"), 1);
    EXPECT_FALSE(native->busy());

    // A reply in time clears the timer: nothing fires later.
    js("t.fast = 300; true");
    native->respond = [](const json&) { return Answer::with(registration_reply().dump()); };
    EXPECT_EQ(outcome("navigator.credentials.create({ publicKey: t.createOptions() })"), "\"fulfilled\"");
    // A later request left waiting times out after the same delay, so its cancel comes after any
    // that the cleared timer would have sent.
    native->respond = [](const json&) { return Answer::wait(); };
    // This create (id 3) is left waiting and times out 300 ms after it starts. If id 2's timer
    // still ran, it would fire first and post a cancel with id 2.
    js("t.track('late', navigator.credentials.create({ publicKey: t.createOptions({ timeout: 60000 }) })); true");
    ASSERT_TRUE(page->wait_until("t.tracked.late.state !== 'pending'"));
    ASSERT_TRUE(wait_for_cancel(2));
    auto cancels = native->of_kind("cancel");
    // Exactly two cancels, the second for id 3, show that id 2's timer never fired.
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[1].at("id"), 3);
}

// Navigating away from a page with a waiting ceremony sends that ceremony's cancel, and the native
// side is free for the new document.
TEST_F(PasskeysJs, LeavingThePageCancelsTheCeremony) {
    open();
    ASSERT_TRUE(start_waiting("p", "navigator.credentials.get({ publicKey: t.getOptions() })"));
    ASSERT_TRUE(page->load(server.url("/next.html")));
    ASSERT_TRUE(wait_for_cancel());
    EXPECT_EQ(native->of_kind("cancel")[0].at("id"), 1);
    EXPECT_FALSE(native->busy());

    // The new document starts a ceremony of its own at once.
    native->respond = [](const json&) { return Answer::with(assertion_reply(std::nullopt).dump()); };
    // The new document's request is accepted and answered rather than refused as busy.
    EXPECT_EQ(outcome("navigator.credentials.get({ publicKey: t.getOptions() })"), "\"fulfilled\"");
}

TEST_F(PasskeysJs, ASecondRequestWhileOneRunsIsRefusedAndTheFirstGoesOn) {
    open();
    // Both creates are started in one script, so the second reaches the native side while the
    // first is waiting.
    js("t.track('first', navigator.credentials.create({ publicKey: t.createOptions() }));"
       " t.track('second', navigator.credentials.create({ publicKey: t.createOptions() })); true");
    // Two texts mean both requests were posted; the second was refused by receive()'s busy check.
    ASSERT_TRUE(run_until([&] { return native->texts.size() == 2; }, 3s));
    ASSERT_TRUE(page->wait_until("t.tracked.second.state !== 'pending'"));
    EXPECT_EQ(js("[t.tracked.first.state, t.tracked.second.error]"),
              R"(["pending","DOMException NotAllowedError: The operation either timed out or was not allowed."])");
    EXPECT_TRUE(native->of_kind("cancel").empty()) << "a refused request has nothing to cancel";
    // Finishing the first ceremony afterwards still fulfils it with the credential from the reply.
    native->finish(registration_reply().dump());
    ASSERT_TRUE(page->wait_until("t.tracked.first.state !== 'pending'"));
    EXPECT_EQ(js("[t.tracked.first.state, t.tracked.first.value.id]"), R"(["fulfilled",)" + quoted(kCredentialId) + "]");
}

// An engine with passkey classes of its own: the bridge wraps them instead of supplying its own.
const char* kEngineWithWebAuthn = R"JS(
(function () {
  function PublicKeyCredential() { throw new TypeError('Illegal constructor'); }
  PublicKeyCredential.getClientCapabilities = () => Promise.resolve({ engine: true });
  PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable = () => Promise.resolve('engine');
  function CredentialsContainer() { throw new TypeError('Illegal constructor'); }
  window.engineCalls = [];
  CredentialsContainer.prototype.get = function (...args) {
    engineCalls.push({ self: this === navigator.credentials, args: args.length, password: !!(args[0] && args[0].password) });
    return Promise.resolve('engine get');
  };
  CredentialsContainer.prototype.create = function () { return Promise.resolve('engine create'); };
  window.PublicKeyCredential = PublicKeyCredential;
  window.CredentialsContainer = CredentialsContainer;
  const container = Object.create(CredentialsContainer.prototype);
  Object.defineProperty(Navigator.prototype, 'credentials', { get: () => container, configurable: true });
})();
)JS";

// With an engine that has its own classes, calls without publicKey go to the engine's create and
// get with the same receiver and every argument; the bridge's getClientCapabilities result
// replaces the engine's; availability comes from the native side rather than the engine's 'engine'
// value.
TEST_F(PasskeysJs, WrapsAnEnginesOwnClasses) {
    open("/page.html", {{kEngineWithWebAuthn, Frames::Top}});
    EXPECT_EQ(page->js_async("return await navigator.credentials.get({ password: true }, 'second');"),
              "\"engine get\"");
    EXPECT_EQ(js("JSON.stringify(engineCalls)"), quoted(R"([{"self":true,"args":2,"password":true}])"));
    EXPECT_EQ(page->js_async("return await navigator.credentials.create();"), "\"engine create\"");
    EXPECT_EQ(page->js_async("return JSON.stringify(await PublicKeyCredential.getClientCapabilities());"),
              quoted(R"({"conditionalCreate":false,"conditionalGet":false,"hybridTransport":false,)"
                     R"("passkeyPlatformAuthenticator":true,"userVerifyingPlatformAuthenticator":true,)"
                     R"("relatedOrigins":false,"signalAllAcceptedCredentials":false,"signalCurrentUserDetails":false,)"
                     R"("signalUnknownCredential":false,"extension:credProps":true})"));
    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "true");
    // getClientCapabilities and the availability call share one answer, so only one availability
    // request is posted.
    EXPECT_EQ(native->of_kind("available").size(), 1u) << "one answer serves both";
    // The fake engine defines no response classes, and the bridge does not supply them either.
    EXPECT_EQ(js("typeof AuthenticatorAttestationResponse"), "\"undefined\"") << "only missing classes are supplied";

    // Responses of an engine without response classes are plain objects.
    native->respond = [](const json&) { return Answer::with(registration_reply().dump()); };
    // The response's prototype chain ends at Object.prototype after one step.
    EXPECT_EQ(page->js_async("const c = await navigator.credentials.create({ publicKey: t.createOptions() });"
                             " return [c instanceof PublicKeyCredential,"
                             "  Object.getPrototypeOf(Object.getPrototypeOf(c.response)) === Object.prototype];"),
              "[true,true]");
}

// The frozen prototype keeps the engine's own get, so even a publicKey request goes to the engine
// and nothing is posted; the guard is still set and PublicKeyCredential, which is not frozen,
// still reads availability from the native side.
TEST_F(PasskeysJs, AFrozenEngineKeepsItsOwnFunctions) {
    open("/page.html",
         {{std::string(kEngineWithWebAuthn) + "Object.freeze(CredentialsContainer.prototype);", Frames::Top}});
    EXPECT_EQ(js("window.__VORN_PASSKEYS__"), "true");
    EXPECT_EQ(page->js_async("return await navigator.credentials.get({ publicKey: t.getOptions() });"),
              "\"engine get\"");
    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "true")
        << "the unfrozen target is still wrapped";
    EXPECT_EQ(native->of_kind("get").size(), 0u);
}

TEST_F(PasskeysJs, RunsOncePerDocument) {
    // The bridge is injected once through `before` and once by open(); the guard must stop the
    // second copy from wrapping again.
    open("/page.html", {{bridge_source(), Frames::Top}});
    native->respond = [](const json&) { return Answer::with(error_reply("NotAllowedError")); };
    outcome("navigator.credentials.get({ publicKey: t.getOptions() })");
    ASSERT_EQ(native->texts.size(), 1u) << "a second copy of the script must not wrap again";
    // A single text numbered 1 shows one wrapper posted one request.
    EXPECT_EQ(json::parse(native->texts[0]).at("id"), 1);
}

// The program's own route: the web-process extension's channel, which tells the native side which
// frame posted. The bridge prefers it; a subframe that posts on it directly is refused.
TEST_F(PasskeysJs, TravelsOverTheExtensionChannelWhichNamesTheFrame) {
    // The web-process extension's directory comes from the environment; without it the test cannot
    // run.
    const char* webext_dir = std::getenv("VORN_WEBEXT_DIR");
    ASSERT_NE(webext_dir, nullptr) << "run through ctest";
    WebFixtureOptions options;
    options.scripts = {{kPageHelpers, Frames::All}, {bridge_source(), Frames::Top}};
    // The context loads extensions from that directory and hands them the channel names as a
    // string array.
    options.configure_context = [dir = std::string(webext_dir)](WebKitWebContext* context) {
        webkit_web_context_set_web_extensions_directory(context, dir.c_str());
        const char* names[] = {"vornPasskey", nullptr};
        webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_strv(names, -1));
    };
    page = std::make_unique<WebFixture>(std::move(options));
    // The extension transport listens on the view, so every post arrives with its frame's URL and
    // main-frame flag.
    native = std::make_unique<NativeSide>(*page, NativeSide::Transport::Extension);
    ASSERT_TRUE(page->load(server.url("/frames.html")));
    // The channel object exists in the page and no message handler is registered, so every
    // exchange below goes through the extension.
    EXPECT_EQ(js("[typeof window.__KILN_CHANNELS__.vornPasskey.postMessage, typeof window.webkit]"),
              R"(["function","undefined"])");

    EXPECT_EQ(page->js_async("return await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable();"),
              "true");
    native->respond = [](const json&) { return Answer::with(registration_reply().dump()); };
    EXPECT_EQ(page->js_async("const c = await navigator.credentials.create({ publicKey: t.createOptions() });"
                             " return [c.id, c.response.getTransports()];"),
              "[" + quoted(kCredentialId) + R"(,["internal"]])");
    native->respond = [](const json&) { return Answer::wait(); };
    js("window.ctl = new AbortController(); true");
    ASSERT_TRUE(start_waiting("p", "navigator.credentials.get({ publicKey: t.getOptions(), signal: ctl.signal })"));
    js("ctl.abort('done'); true");
    ASSERT_TRUE(wait_for_cancel());
    EXPECT_FALSE(native->busy());
    EXPECT_EQ(js("t.tracked.p.error"), "\"string done\"");
    // The four texts are availability, the create (id 1), the get (id 2) and the get's cancel.
    ASSERT_EQ(native->texts.size(), 4u);
    EXPECT_EQ(native->texts[0], R"({"kind":"available"})");
    EXPECT_EQ(json::parse(native->texts[1]).at("id"), 1);
    EXPECT_EQ(json::parse(native->texts[2]).at("id"), 2);
    EXPECT_EQ(native->texts[3], R"({"kind":"cancel","id":2})");
    // Every post so far came from the top frame at the frames page's URL.
    for (const auto& [main_frame, url] : native->frames) {
        EXPECT_TRUE(main_frame);
        EXPECT_EQ(url, server.url("/frames.html"));
    }

    // A subframe cannot start anything by posting on the channel itself.
    ASSERT_TRUE(page->wait_until("document.getElementById('same').contentWindow.__KILN_CHANNELS__ !== undefined"));
    // The subframe posts directly on its own channel; receive() refuses it as not a main frame,
    // and the reply text comes back as the post's result.
    EXPECT_EQ(page->js_async("return await document.getElementById('same').contentWindow.__KILN_CHANNELS__"
                             ".vornPasskey.postMessage(JSON.stringify({ kind: 'available' }));"),
              quoted(error_reply("NotAllowedError")));
    // The fifth entry is the subframe's post, recorded before it was refused.
    ASSERT_EQ(native->frames.size(), 5u);
    EXPECT_FALSE(native->frames.back().first);
    EXPECT_EQ(native->frames.back().second, server.url("/inner.html"));
}

}  // namespace
