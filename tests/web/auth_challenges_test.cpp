// The main window's own answers to sign-in and certificate challenges, in the real engine:
// HTTP Basic against loopback routes, certificate exceptions against an HTTPS server on
// 127.0.0.1 with a certificate made for each test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/auth/auth_challenges.h"
#include "app/auth/certificate_probe.h"
#include "app/http/client.h"
#include "app/window/build_window.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "util/gobject_ptr.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

// ---- a certificate no one vouches for, and an HTTPS server presenting it ----

using KeyPtr = CPtr<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = CPtr<X509, X509_free>;
using BioPtr = CPtr<BIO, BIO_free>;
using ExtensionPtr = CPtr<X509_EXTENSION, X509_EXTENSION_free>;

// Self-signed, valid for both loopback names, so that only its issuer is wrong.
GObjectPtr<GTlsCertificate> self_signed_certificate() {
    // Generates a fresh EC key on the P-256 curve for each call, so each certificate made here is
    // unrelated to any made before it.
    KeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert) return {};
    // The value 2 selects X.509 version 3, the only version that can carry the
    // subject-alternative-name extension added below.
    X509_set_version(cert.get(), 2);
    // A random serial masked to 31 bits, so it stays positive and fits in a long.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(g_random_int() & 0x7fffffff));
    // Valid from an hour ago to a day ahead, so the validity period is never the check that fails;
    // only the unknown issuer is.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer set to the subject's own name: together with signing by its own key below, this makes
    // the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Both the issuer and subject certificate of the extension context are this same certificate,
    // matching the self-signed setup.
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    // Both loopback names are in the certificate, so a refusal under either name in the tests
    // comes from the engine's exception scoping, not from a name mismatch. Any failure here
    // returns an empty pointer.
    ExtensionPtr names(X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"));
    if (!names || !X509_add_ext(cert.get(), names.get(), -1) || !X509_sign(cert.get(), key.get(), EVP_sha256()))
        return {};

    // Certificate and private key go into one in-memory PEM buffer, since
    // g_tls_certificate_new_from_pem reads both from a single string and the server needs the key
    // to present the certificate.
    BioPtr pem(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(pem.get(), cert.get());
    PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // The memory buffer is not NUL-terminated, so its length is passed explicitly rather than
    // relying on a terminator.
    long length = BIO_get_mem_data(pem.get(), &data);
    GErrorSlot error;
    auto made = GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(data, length, error.out()));
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(made) << error.message();
    return made;
}

// An HTTPS server on 127.0.0.1, on its own thread, counting the requests that got through.
class TlsServer {
public:
    using Handler = std::function<Response(const Request&)>;

    // The constructor blocks until the server thread reports its port, so `url` works as soon as
    // construction returns; a port of 0 means listening failed.
    explicit TlsServer(Handler handler) : handler_(std::move(handler)) {
        std::promise<uint16_t> ready;
        auto port = ready.get_future();
        auto certificate = self_signed_certificate();
        // `ready` is captured by reference, which holds because the constructor waits on its
        // future before returning; the certificate is captured by value so the thread keeps its
        // own reference.
        thread_ = std::thread([this, &ready, certificate] {
            // The server gets its own context, pushed as this thread's default, so the soup
            // server's sources dispatch on this thread's loop and not on the test's main loop.
            context_ = g_main_context_new();
            g_main_context_push_thread_default(context_);
            loop_ = g_main_loop_new(context_, FALSE);
            uint16_t bound = 0;
            auto server = GObjectPtr<SoupServer>::adopt(
                soup_server_new("tls-certificate", certificate.get(), "server-header", "vorn-test", nullptr));
            soup_server_add_handler(server.get(), nullptr, &TlsServer::on_request, this, nullptr);
            auto loopback = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
            // Port 0 lets the kernel choose a free port; the chosen one is read back from the
            // server's URIs.
            auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
            GErrorSlot error;
            if (soup_server_listen(server.get(), address.get(), SOUP_SERVER_LISTEN_HTTPS, error.out())) {
                GSList* uris = soup_server_get_uris(server.get());
                // Takes the port from the first listening URI; the list and its URIs are freed
                // right after.
                bound = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
                g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            }
            // context_ and loop_ are assigned before this set_value, so the constructor's get()
            // also makes them visible to the owning thread.
            ready.set_value(bound);
            // The loop runs only when listening succeeded; otherwise the thread falls through and
            // ends at once.
            if (bound) g_main_loop_run(loop_);
            // Reached after the destructor quits the loop: the server is disconnected and released
            // on the thread whose context it used.
            soup_server_disconnect(server.get());
            server.reset();
            g_main_context_pop_thread_default(context_);
        });
        // Waits for the thread's answer; see the note at the set_value call.
        port_ = port.get();
        EXPECT_NE(port_, 0) << "the HTTPS server could not listen";
    }

    // Stops the server thread and frees its loop and context, in that order.
    ~TlsServer() {
        if (port_) {
            // The quit is handed to the server thread's context, so it runs on the thread running
            // the loop. Skipped when the port is 0, because then the loop never ran and the thread
            // has already finished.
            g_main_context_invoke(
                context_,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
        }
        thread_.join();
        // The loop and context are released only after join, when the thread can no longer touch
        // them.
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    std::string url(const std::string& host, const std::string& path) const {
        return "https://" + host + ":" + std::to_string(port_) + path;
    }
    // Atomic because on_request increments it on the server thread while tests read it on their
    // own thread.
    int requests() const { return requests_; }

private:
    // Runs on the server thread for every request, so requests() counts every request the server
    // answered, whatever the handler returns.
    static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<TlsServer*>(data);
        ++self->requests_;
        // Only the Authorization header is carried over, stored under the lowercase key that
        // basic_protected looks up.
        Request request{soup_server_message_get_method(message), path, "", {}, ""};
        if (const char* authorization = soup_message_headers_get_one(soup_server_message_get_request_headers(message),
                                                                     "Authorization")) {
            request.headers["authorization"] = authorization;
        }
        Response response = self->handler_(request);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        for (const auto& [name, value] : response.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The body is copied because `response` is a local that is gone when libsoup sends it.
        soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                         response.body.size());
        soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
    }

    Handler handler_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<int> requests_{0};
};

// ---- pages ----

Response titled(const std::string& title) {
    // Title and paragraph carry the same text, so wait_for_title can tell the pages apart.
    Response response;
    response.body = "<!doctype html><title>" + title + "</title><p>" + title + "</p>";
    return response;
}

// A page behind HTTP Basic for "user" with "secret": 401 with `challenge` until then.
LoopbackServer::Handler basic_protected(std::string challenge) {
    // "user:secret" is 11 bytes; its base64 form prefixed by "Basic " is the exact Authorization
    // value accepted.
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>("user:secret"), 11));
    std::string expected = std::string("Basic ") + encoded.get();
    // The challenge text only shapes the 401 header; the credential check is always HTTP Basic, so
    // the Digest and NTLM routes built from this never accept anything.
    return [challenge = std::move(challenge), expected](const Request& request) {
        auto authorization = request.headers.find("authorization");
        if (authorization != request.headers.end() && authorization->second == expected) return titled("Welcome");
        Response denied = titled("Denied");
        // A 401 with the given WWW-Authenticate header and a page titled "Denied", which is what
        // tests see when no one signs in.
        denied.status = 401;
        denied.headers = {{"WWW-Authenticate", challenge}};
        return denied;
    };
}

// ---- the user, and the engine's handling of what the window declined ----

// Answers the prompt from a script of answers (none left: Cancel) and remembers what it was told.
struct ScriptedUser {
    // Every prompt's texts, in order, so tests can check both the first ask and the one after a
    // wrong password.
    std::vector<auth::SignInTexts> asked;
    // Answers used front to back; an empty optional in the deque also means Cancel.
    std::deque<std::optional<auth::SignInCredentials>> answers;

    // The returned prompt captures `this`, so the ScriptedUser must outlive every use of it.
    auth::SignInPrompt prompt() {
        return [this](const auth::SignInTexts& texts, auth::SignInAnswer done) {
            asked.push_back(texts);
            // With no answers left the prompt answers with no credentials, which the tests treat
            // as Cancel.
            if (answers.empty()) return done(std::nullopt);
            auto answer = answers.front();
            answers.pop_front();
            done(answer);
        };
    }
};

// The pair basic_protected accepts.
const auth::SignInCredentials right{"user", "secret"};
// Same user with a password basic_protected rejects, used to provoke the second, "Couldn't Sign
// In" prompt.
const auth::SignInCredentials wrong{"user", "guess"};

// Made after the window's own handlers are connected, so it sees exactly the challenges they
// left to the engine. Sign-ins it sees are cancelled, so that no engine dialog waits for anyone.
class DeclinedChallenges {
public:
    // The view is retained so the destructor can still disconnect from it; the handlers are
    // connected after the window's own, so they only run for challenges those left unhandled.
    explicit DeclinedChallenges(WebKitWebView* view) : view_(GObjectPtr<WebKitWebView>::retain(view)) {
        g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), this);
        g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    }
    // Disconnects by `this`, removing all three handlers before their data pointer dangles.
    ~DeclinedChallenges() { g_signal_handlers_disconnect_by_data(view_.get(), this); }
    DeclinedChallenges(const DeclinedChallenges&) = delete;
    DeclinedChallenges& operator=(const DeclinedChallenges&) = delete;

    // Each entry is the challenge host and the numeric authentication scheme, separated by a
    // space.
    std::vector<std::string> sign_ins;      // host and scheme
    // One entry per certificate failure the engine reported to the view's handlers.
    std::vector<std::string> certificates;  // the failing address

    // Waits until the engine reports a certificate failure for the load of `url` to the
    // handlers, loading it first when `load`; false when it never does. The engine sometimes
    // cancels such a load before any certificate check (seen for another name of a host it has
    // just trusted); then it is tried again once the view has settled.
    bool certificate_failure(const std::string& url, bool load) {
        // Retries up to five times, stopping as soon as one new certificate failure has been
        // recorded.
        const size_t before = certificates.size();
        for (int attempt = 0; attempt < 5 && certificates.size() == before; ++attempt) {
            if (attempt > 0) {
                // Before a retry, waits for any current load to end and the view to settle a
                // little.
                run_until([&] { return !webkit_web_view_is_loading(view_.get()); }, 5s);
                pump(200ms);
            }
            // Counts earlier failed loads of `url` so the wait below looks for a new one only.
            const auto seen = std::count(failed_loads_.begin(), failed_loads_.end(), url);
            // On the first attempt without `load`, the load already started elsewhere is awaited;
            // every retry loads again. Example: with load false and a first load cancelled with no
            // certificate signal, attempt 1 waits for idle, reloads, and waits for its failure.
            if (load || attempt > 0) webkit_web_view_load_uri(view_.get(), url.c_str());
            run_until([&] { return std::count(failed_loads_.begin(), failed_loads_.end(), url) > seen; }, 10s);
        }
        return certificates.size() > before;
    }

private:
    // Records the sign-in the window left to the engine, then cancels it and returns TRUE so no
    // engine credential dialog opens and waits for an answer.
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
        static_cast<DeclinedChallenges*>(data)->sign_ins.push_back(
            std::string(webkit_authentication_request_get_host(request)) + " " +
            std::to_string(webkit_authentication_request_get_scheme(request)));
        webkit_authentication_request_cancel(request);
        return TRUE;
    }
    // Only records; returning FALSE leaves the engine's default, which fails the load.
    static gboolean on_tls_errors(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
        static_cast<DeclinedChallenges*>(data)->certificates.push_back(uri);
        return FALSE;
    }
    // Records every failed load by address, with an empty string for a missing one, for
    // certificate_failure to count.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer data) {
        static_cast<DeclinedChallenges*>(data)->failed_loads_.push_back(uri ? uri : "");
        return FALSE;
    }

    GObjectPtr<WebKitWebView> view_;
    std::vector<std::string> failed_loads_;
};

// Starts on about:blank, so nothing reaches a test server until the authentication setup loads the
// target.
kiln::Window blank_window(const kiln::App& app, const std::string& label) {
    auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external("about:blank")).build();
    EXPECT_TRUE(window.ok()) << window.error();
    return *window;
}

// ---- HTTP Basic ----

GtkWidget* shown_message_dialog();

// The first answer is wrong, so the prompt must appear twice, the second time with the failure
// texts, before the page loads.
TEST(AuthChallenges, BasicSignInAsksAgainAfterAWrongPasswordThenLoads) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.route("/basic", basic_protected("Basic realm=\"Staff\""));
    ScriptedUser user;
    user.answers = {wrong, right};
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = blank_window(app, "vorn");
        // The trailing pair of flags turns basic sign-in on and certificate-error ignoring off,
        // matching the basic_auth and ignore_certificate_errors fields in
        // GivingUpLogsAndLoadsNothing.
        auth::queue_auth_setup(window, {server.url("/basic"), "127.0.0.1"}, true, false, user.prompt());
        EXPECT_EQ(wait_for_title(window.webview(), "Welcome"), "Welcome");
        // The loaded page is still the protected address itself, not some other page.
        EXPECT_EQ(webkit_web_view_get_uri(window.webview()), server.url("/basic"));
        ASSERT_EQ(user.asked.size(), 2u);
        EXPECT_EQ(user.asked[0],
                  (auth::SignInTexts{"Sign In to 127.0.0.1", "Enter the username and password for Staff."}));
        EXPECT_EQ(user.asked[1], (auth::SignInTexts{"Couldn't Sign In to 127.0.0.1",
                                                    "The username or password was incorrect. Try again."}));
    });
}

// An empty realm gives the "this server" wording, and a Cancel from the prompt ends the load
// without any retry.
TEST(AuthChallenges, EmptyRealmAndCancel) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.route("/basic", basic_protected("Basic realm=\"\""));
    server.serve("/after", "<!doctype html><title>After</title>");
    ScriptedUser user;  // no answers: Cancel
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = blank_window(app, "vorn");
        auth::install_auth_handling(window.webview(), {server.url("/basic"), "127.0.0.1"}, true, false, user.prompt());
        // Made after install_auth_handling, so it only sees challenges the window's handlers did
        // not take.
        DeclinedChallenges declined(window.webview());
        run_until([&] { return !user.asked.empty(); }, 10s);
        ASSERT_EQ(user.asked.size(), 1u);
        EXPECT_EQ(user.asked[0],
                  (auth::SignInTexts{"Sign In to 127.0.0.1", "Enter the username and password for this server."}));
        // Cancelling stops the load where it was.
        EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(window.webview()); }, 10s));
        // Cancelling left the view on its previous page rather than showing the 401 body.
        EXPECT_EQ(std::string(webkit_web_view_get_uri(window.webview())), "about:blank");
        // A later load in the same view reaches the server next: nothing asked or tried again.
        webkit_web_view_load_uri(window.webview(), server.url("/after").c_str());
        EXPECT_EQ(wait_for_title(window.webview(), "After"), "After");
        EXPECT_EQ(user.asked.size(), 1u);
        // The cancelled sign-in was never passed on to the engine's own handling.
        EXPECT_TRUE(declined.sign_ins.empty());
        auto requests = server.requests();
        // Exactly two requests: the first unauthenticated /basic and then /after, so the cancel
        // caused no further request.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].path, "/after");
    });
}

// Default handling: no prompt of ours and no credential dialog of the engine's (which would
// hold the load until someone answered it); the page shows the server's 401 answer.
TEST(AuthChallenges, OtherHostsAndOtherSchemesGetTheServersAnswerWithoutAnyPrompt) {
    // Each case has one reason to decline: a configured host that is another name for the page's
    // host, a Digest challenge, or an NTLM challenge.
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.route("/basic", basic_protected("Basic realm=\"Staff\""));
    server.route("/digest", basic_protected("Digest realm=\"Staff\", nonce=\"6d1f0c\", qop=\"auth\", algorithm=MD5"));
    server.route("/ntlm", basic_protected("NTLM"));
    struct Case {
        const char* label;
        std::string url;
        const char* host;  // the configured host
    } cases[] = {
        // The page is on 127.0.0.1, the configured host is another name for the same machine.
        {"vorn-1", server.url("/basic"), "localhost"},
        {"vorn-2", server.url("/digest"), "127.0.0.1"},
        {"vorn-3", server.url("/ntlm"), "127.0.0.1"},
    };
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.url + " for " + c.host);
            ScriptedUser user;
            user.answers = {right};
            auto window = blank_window(app, c.label);
            // Both switches are on and the user has a right answer ready, so a prompt here would
            // be visible in user.asked.
            auth::install_auth_handling(window.webview(), {c.url, c.host}, true, true, user.prompt());
            DeclinedChallenges declined(window.webview());
            // "Denied" is the title of basic_protected's 401 body, so the page shown is the
            // server's own refusal.
            EXPECT_EQ(wait_for_title(window.webview(), "Denied"), "Denied");
            EXPECT_TRUE(declined.sign_ins.empty());
            EXPECT_TRUE(user.asked.empty());
        }
    });
}

// The main-window label with basic sign-in off, and other labels with it on or off: none of them
// may show a sign-in dialog.
TEST(AuthChallenges, WindowsWithoutTheSignInSwitchOrNotMainGetTheServersAnswer) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.route("/basic", basic_protected("Basic realm=\"Staff\""));
    struct Case {
        const char* label;
        bool basic_auth;
    } cases[] = {{"vorn", false}, {"vorn-1", true}, {"vorn-2", false}};
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            auto config = site_config(server.url("/basic"), [&](config::WindowConfig&, config::VornConfig& v) {
                // Only basic sign-in changes per case; the rest of the site configuration is the
                // helper's.
                v.basic_auth = c.basic_auth;
            });
            window::WindowRequest request{kiln::WebviewUrl::external(server.url("/basic")), std::nullopt, c.label, true};
            auto window = window::build_window(app, config, framework_config(), request);
            ASSERT_TRUE(window.ok()) << window.error();
            EXPECT_EQ(wait_for_title(window->webview(), "Denied"), "Denied");
            // No sign-in dialog is mapped while the refusal page is shown.
            EXPECT_EQ(shown_message_dialog(), nullptr);
            // Each case's window is destroyed before the next, so the dialog check sees only the
            // current one.
            ASSERT_TRUE(window->destroy().ok());
        }
    });
}

// The configured "LOCALHOST.." matches the page host "LocalHost" after case folding and dropping
// trailing dots.
TEST(AuthChallenges, HostMatchesIgnoringCaseAndTrailingDots) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.route("/basic", basic_protected("Basic realm=\"Staff\""));
    ScriptedUser user;
    user.answers = {right};
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = blank_window(app, "vorn");
        std::string url = "http://LocalHost:" + std::to_string(server.port()) + "/basic";
        auth::install_auth_handling(window.webview(), {url, "LOCALHOST.."}, true, false, user.prompt());
        EXPECT_EQ(wait_for_title(window.webview(), "Welcome"), "Welcome");
        ASSERT_EQ(user.asked.size(), 1u);
        // The prompt names the host in lowercase, whichever spelling the address and configuration
        // used.
        EXPECT_EQ(user.asked[0].message, "Sign In to localhost");
    });
}

// ---- certificates ----

TEST(AuthChallenges, CertificateTrustedOnlyForTheConfiguredHostWithTheSwitchOn) {
    // A certificate is trusted only when the switch is on and the address host equals the
    // configured host after ignoring case and trailing dots; the other cases must fail the load.
    ASSERT_TRUE(ensure_gtk());
    struct Case {
        const char* label;
        const char* address_host;  // where the window goes
        const char* host;          // the configured host
        bool ignore_certificate_errors;
        bool trusted;
    } cases[] = {
        {"vorn-1", "127.0.0.1", "127.0.0.1", true, true},
        {"vorn-2", "localhost", "LOCALHOST.", true, true},
        // A restored address on another name for the same machine is not the configured host.
        {"vorn-3", "localhost", "127.0.0.1", true, false},
        {"vorn-4", "127.0.0.1", "localhost", true, false},
        {"vorn-5", "127.0.0.1", "127.0.0.1", false, false},
    };
    LoopbackServer plain;
    plain.serve("/", "<!doctype html><title>Plain</title>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            // A fresh certificate for each case: exceptions last as long as the engine's session.
            TlsServer server([](const Request&) { return titled("Secure"); });
            std::string url = server.url(c.address_host, "/");
            auto window = blank_window(app, c.label);
            // No prompt is given, and basic sign-in is on only to show it does not affect the
            // certificate decision.
            auth::install_auth_handling(window.webview(), {url, c.host}, true, c.ignore_certificate_errors, {});
            DeclinedChallenges declined(window.webview());
            if (c.trusted) {
                EXPECT_EQ(wait_for_title(window.webview(), "Secure"), "Secure");
                EXPECT_TRUE(declined.certificates.empty());
                // The trusted case reaches the server exactly once.
                EXPECT_EQ(server.requests(), 1);
            } else {
                // `load` is false because install_auth_handling has already started loading `url`.
                EXPECT_TRUE(declined.certificate_failure(url, false));
                EXPECT_EQ(declined.certificates, std::vector<std::string>{url});
                EXPECT_NE(view_title(window.webview()), "Secure");
                // A later load in the same view ends; the refused one never reached the server.
                webkit_web_view_load_uri(window.webview(), plain.url("/").c_str());
                EXPECT_EQ(wait_for_title(window.webview(), "Plain"), "Plain");
                // The refused address never reached the server: the connection ended at the
                // certificate.
                EXPECT_EQ(server.requests(), 0);
            }
        }
    });
}

// The trust is scoped to the configured host name, not to the certificate or the machine.
TEST(AuthChallenges, TrustGivenToTheConfiguredHostDoesNotCoverAnotherNameForIt) {
    ASSERT_TRUE(ensure_gtk());
    TlsServer server([](const Request& request) { return titled(request.path == "/" ? "Secure" : "Other"); });
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = blank_window(app, "vorn");
        // Basic sign-in off and certificate-error ignoring on.
        auth::install_auth_handling(window.webview(), {server.url("127.0.0.1", "/"), "127.0.0.1"}, false, true, {});
        DeclinedChallenges declined(window.webview());
        ASSERT_EQ(wait_for_title(window.webview(), "Secure"), "Secure");

        // The same server and certificate under another name: the engine refuses it.
        std::string other = server.url("localhost", "/other");
        // `load` is true here: the other name has not been loaded yet.
        EXPECT_TRUE(declined.certificate_failure(other, true));
        EXPECT_EQ(declined.certificates, std::vector<std::string>{other});
        EXPECT_NE(view_title(window.webview()), "Other");

        // The configured host stays trusted; its load, later in the same view, is the only other
        // request the server sees.
        std::string again = server.url("127.0.0.1", "/again");
        webkit_web_view_load_uri(window.webview(), again.c_str());
        EXPECT_EQ(wait_for_title(window.webview(), "Other"), "Other");
        EXPECT_EQ(declined.certificates.size(), 1u);
        // Two requests, "/" and "/again"; the refused "/other" never got through.
        EXPECT_EQ(server.requests(), 2);
    });
}

// The engine checks sub-resources against its exceptions without asking anyone: the configured
// host's certificate must be trusted before the first page asks for one.
TEST(AuthChallenges, ConfiguredHostsCertificateHoldsForSubResourcesFromAPlainPage) {
    ASSERT_TRUE(ensure_gtk());
    // Any path other than /frame answers "Data"; the CORS header lets a page from the plain server
    // read the body.
    TlsServer secure([](const Request& request) {
        Response response = titled(request.path == "/frame" ? "Framed" : "Data");
        response.headers = {{"Access-Control-Allow-Origin", "*"}};
        return response;
    });
    LoopbackServer plain;
    plain.serve("/", "<!doctype html><title>Plain</title>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = blank_window(app, "vorn");
        // Restored to a plain page; the configured start address is the secure server.
        common::AuthTarget target{plain.url("/"), "127.0.0.1", secure.url("127.0.0.1", "/")};
        auth::install_auth_handling(window.webview(), target, false, true, {});
        DeclinedChallenges declined(window.webview());
        ASSERT_EQ(wait_for_title(window.webview(), "Plain"), "Plain");

        // Fetches from the secure server inside the plain page; "true" means the body was read, so
        // the certificate was accepted with no prompt.
        auto fetched = call_async_in(window.webview(), "const r = await fetch(" +
                                                           js_quote(secure.url("127.0.0.1", "/data")) +
                                                           "); return (await r.text()).includes('Data');");
        EXPECT_EQ(fetched.ok() ? *fetched : fetched.error(), "true");
        auto framed = call_async_in(window.webview(), R"(
            const frame = document.createElement('iframe');
            frame.src = )" + js_quote(secure.url("127.0.0.1", "/frame")) +
                                                          R"(;
            await new Promise(done => { frame.onload = done; document.body.append(frame); });
            return 'loaded';)");
        // The result arrives as JSON, hence the quoted string.
        EXPECT_EQ(framed.ok() ? *framed : framed.error(), "\"loaded\"");
        // The frame's request reached the server: its certificate was not refused.
        EXPECT_EQ(secure.requests(), 2);

        // Never another host: the same server under another name stays refused.
        auto other = call_async_in(window.webview(), "try { await fetch(" + js_quote(secure.url("localhost", "/data")) +
                                                         "); return 'fetched'; } catch (e) { return 'refused'; }");
        // The fetch through the other name threw, and the unchanged count below shows it never
        // reached the server.
        EXPECT_EQ(other.ok() ? *other : other.error(), "\"refused\"");
        EXPECT_EQ(secure.requests(), 2);
        // The refused sub-resource did not reach the handlers as a certificate failure.
        EXPECT_TRUE(declined.certificates.empty());
    });
}

// The certificate must be trusted first, or the server's 401 and its Basic challenge would never
// be seen.
TEST(AuthChallenges, BothSwitchesTrustTheCertificateThenAskForTheSignIn) {
    ASSERT_TRUE(ensure_gtk());
    TlsServer server(basic_protected("Basic realm=\"Vault\""));
    ScriptedUser user;
    user.answers = {right};
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = blank_window(app, "vorn");
        auth::install_auth_handling(window.webview(), {server.url("127.0.0.1", "/vault"), "127.0.0.1"}, true, true,
                                    user.prompt());
        EXPECT_EQ(wait_for_title(window.webview(), "Welcome"), "Welcome");
        ASSERT_EQ(user.asked.size(), 1u);
        EXPECT_EQ(user.asked[0],
                  (auth::SignInTexts{"Sign In to 127.0.0.1", "Enter the username and password for Vault."}));
    });
}

// ---- installation ----

// Other libraries may write to standard error meanwhile; only our own line is counted.
int occurrences(const std::string& text, const std::string& line) {
    // Counts non-overlapping occurrences by moving past each match. Example: text "x\nx\n" and
    // line "x\n" give 2.
    int count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
    return count;
}

// Each unusable setup must log exactly one failure line and load nothing; a working setup of the
// same view must still work afterwards.
TEST(AuthChallenges, GivingUpLogsAndLoadsNothing) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>Loaded</title>");
    struct Case {
        const char* label;
        common::AuthTarget target;
        bool basic_auth, ignore_certificate_errors;
    } cases[] = {
        {"neither switch", {server.url("/"), "127.0.0.1"}, false, false},
        {"no host", {server.url("/"), ""}, true, true},
        {"no address", {"", "127.0.0.1"}, true, true},
        {"not an address", {"127.0.0.1 /", "127.0.0.1"}, true, true},
    };
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = blank_window(app, "vorn");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            ::testing::internal::CaptureStderr();
            // No prompt is given in any case; each case fails before it would need one.
            auth::install_auth_handling(window.webview(), c.target, c.basic_auth, c.ignore_certificate_errors, {});
            EXPECT_EQ(occurrences(::testing::internal::GetCapturedStderr(),
                                  "[Vorn] Failed to configure authentication handling.\n"),
                      1);
        }
        // A later setup of the same view that works: its load is the first the server sees.
        auth::install_auth_handling(window.webview(), {server.url("/"), "127.0.0.1"}, true, false, {});
        EXPECT_EQ(wait_for_title(window.webview(), "Loaded"), "Loaded");
        // One request: none of the failed setups loaded anything.
        EXPECT_EQ(server.requests().size(), 1u);

        // A window that is gone by the time the setup runs.
        auto gone = blank_window(app, "vorn-1");
        ::testing::internal::CaptureStderr();
        // Queued, then the window is destroyed before the setup can run, so the setup finds no
        // window.
        auth::queue_auth_setup(gone, {server.url("/"), "127.0.0.1"}, true, false, {});
        ASSERT_TRUE(gone.destroy().ok());
        // A later queued setup, for a window that stays, runs after it and loads.
        auto kept = blank_window(app, "vorn-2");
        // Queued after the destroyed window's setup, so the wait below also lets the earlier one
        // run and log.
        auth::queue_auth_setup(kept, {server.url("/"), "127.0.0.1"}, true, false, {});
        EXPECT_EQ(wait_for_title(kept.webview(), "Loaded"), "Loaded");
        // The destroyed window's setup logged its failure once.
        EXPECT_EQ(occurrences(::testing::internal::GetCapturedStderr(),
                              "[Vorn] Failed to access the webview: window not found\n"),
                  1);
        // The second request is the kept window's load; the gone window's setup loaded nothing.
        EXPECT_EQ(server.requests().size(), 2u);
    });
}

// ---- the whole path: window building, the queued setup and the real dialog ----

struct DialogWidgets {
    // Every entry and button found anywhere inside a dialog, in tree order.
    std::vector<GtkWidget*> entries, buttons;
};

// Walks the widget tree with gtk_container_forall, which also visits internal children such as a
// message dialog's built-in buttons and content area.
void collect(GtkWidget* widget, gpointer data) {
    auto* found = static_cast<DialogWidgets*>(data);
    if (GTK_IS_ENTRY(widget)) found->entries.push_back(widget);
    if (GTK_IS_BUTTON(widget)) found->buttons.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collect, data);
}

// What a person at the screen saw in one sign-in dialog, and how they answered it.
struct SeenDialog {
    // The dialog's primary and secondary text.
    std::string text, secondary;
    // What the title bar and a screen reader say: the title, the dialog's name and description,
    // and each field's name and the labels tied to it, the user name's first.
    std::string title, name, description;
    std::vector<std::string> field_names;
    std::vector<std::vector<std::string>> field_labels;
    // The remaining fields record modality, parent window, whether the password entry alone hides
    // its text, and how many entries there were.
    bool modal = false;
    GtkWindow* transient_for = nullptr;
    bool password_hidden = false;
    int entries = 0;
};

// The last mapped message dialog among the toplevels, or null when none is shown; declared at the
// top so earlier tests can use it.
GtkWidget* shown_message_dialog() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
    }
    g_list_free(toplevels);
    return found;
}

// Fills the shown dialog with `credentials` and presses "Sign In", or presses "Cancel" without
// them; false when no dialog is shown.
bool answer_dialog(const std::optional<auth::SignInCredentials>& credentials, std::vector<SeenDialog>& seen) {
    // Returns false with no record when no dialog is mapped.
    GtkWidget* dialog = shown_message_dialog();
    if (!dialog) return false;
    SeenDialog record;
    char* text = nullptr;
    char* secondary = nullptr;
    g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
    GCharPtr held_text(text), held_secondary(secondary);
    record.text = text ? text : "";
    record.secondary = secondary ? secondary : "";
    record.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    record.transient_for = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    DialogWidgets found;
    gtk_container_forall(GTK_CONTAINER(dialog), collect, &found);
    auto& entries = found.entries;
    record.entries = static_cast<int>(entries.size());
    // The record is kept even when the dialog does not have exactly two entries, so callers can
    // see what was shown.
    seen.push_back(record);
    if (entries.size() != 2) return false;
    // The user-name field shows its text, the password field hides it.
    if (!gtk_entry_get_visibility(GTK_ENTRY(entries[0]))) std::swap(entries[0], entries[1]);
    // True only when the first entry shows its text and the second hides it.
    seen.back().password_hidden = gtk_entry_get_visibility(GTK_ENTRY(entries[0])) &&
                                  !gtk_entry_get_visibility(GTK_ENTRY(entries[1]));
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    seen.back().title = title ? title : "";
    seen.back().name = accessible_name(dialog);
    const char* description = atk_object_get_description(gtk_widget_get_accessible(dialog));
    seen.back().description = description ? description : "";
    for (auto* entry : entries) {
        seen.back().field_names.push_back(accessible_name(entry));
        seen.back().field_labels.push_back(labelled_by(entry));
    }
    // With credentials, both fields are filled before "Sign In" is pressed; without them, "Cancel"
    // is pressed with the fields left as they were.
    if (credentials) {
        gtk_entry_set_text(GTK_ENTRY(entries[0]), credentials->username.c_str());
        gtk_entry_set_text(GTK_ENTRY(entries[1]), credentials->password.c_str());
    }
    for (auto* button : found.buttons) {
        const char* label = gtk_button_get_label(GTK_BUTTON(button));
        // Buttons are found by label, so a dialog without a button labelled "Sign In" or "Cancel"
        // returns false.
        if (label && std::string(label) == (credentials ? "Sign In" : "Cancel")) {
            gtk_button_clicked(GTK_BUTTON(button));
            return true;
        }
    }
    return false;
}

// The main window built as the program builds it, with `basic_auth`, for a protected address.
Result<kiln::Window> signing_in_main_window(const kiln::App& app, const std::string& url, bool visible) {
    // Basic sign-in is switched on; everything else comes from the site configuration helper.
    auto config = site_config(url, [](config::WindowConfig&, config::VornConfig& v) { v.basic_auth = true; });
    window::WindowRequest request{kiln::WebviewUrl::external(url), std::nullopt, "vorn", visible};
    return window::build_window(app, config, framework_config(), request);
}

TEST(AuthChallenges, MainWindowStartsBlankThenSignsInThroughTheDialog) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.route("/basic", basic_protected("Basic realm=\"Staff\""));
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = signing_in_main_window(app, server.url("/basic"), true);
        ASSERT_TRUE(window.ok()) << window.error();
        // The main window starts on about:blank, and the protected address is loaded only by the
        // queued setup.
        EXPECT_EQ(std::string(webkit_web_view_get_uri(window->webview())), "about:blank");
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())); }, 5s));

        // Answered from a timer, as a person would, while the main loop runs on.
        struct Answering {
            std::deque<std::optional<auth::SignInCredentials>> answers{wrong, right};
            std::vector<SeenDialog> seen;
        } answering;
        // Every 50 ms the timer answers any shown dialog with the next answer; an answer is used
        // up only when answer_dialog pressed a button, and once none are left the dialog gets
        // Cancel.
        guint timer = g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                auto* answering = static_cast<Answering*>(data);
                auto answer = answering->answers.empty() ? std::nullopt : answering->answers.front();
                if (answer_dialog(answer, answering->seen) && !answering->answers.empty())
                    answering->answers.pop_front();
                return G_SOURCE_CONTINUE;
            },
            &answering);
        EXPECT_EQ(wait_for_title(window->webview(), "Welcome", 20s), "Welcome");
        // The timer is removed before `answering`, whose address it holds, goes out of scope.
        g_source_remove(timer);

        ASSERT_EQ(answering.seen.size(), 2u);
        EXPECT_EQ(answering.seen[0].text, "Sign In to 127.0.0.1");
        EXPECT_EQ(answering.seen[0].secondary, "Enter the username and password for Staff.");
        EXPECT_EQ(answering.seen[1].text, "Couldn't Sign In to 127.0.0.1");
        EXPECT_EQ(answering.seen[1].secondary, "The username or password was incorrect. Try again.");
        for (const auto& dialog : answering.seen) {
            // Title, accessible name and description must all match the dialog's visible texts.
            EXPECT_EQ(dialog.title, dialog.text);
            EXPECT_EQ(dialog.name, dialog.text);
            EXPECT_EQ(dialog.description, dialog.secondary);
            EXPECT_EQ(dialog.field_names, (std::vector<std::string>{"Username", "Password"}));
            EXPECT_EQ(dialog.field_labels, (std::vector<std::vector<std::string>>{{"Username:"}, {"Password:"}}));
            EXPECT_TRUE(dialog.modal);
            EXPECT_EQ(dialog.transient_for, window->gtk_window());
            EXPECT_EQ(dialog.entries, 2);
            EXPECT_TRUE(dialog.password_hidden);
        }
        // No sign-in dialog is left shown once the page loaded.
        EXPECT_EQ(shown_message_dialog(), nullptr);
    });
}

// The topmost of the application's shown toplevel windows, by the window manager's stacking.
GdkWindow* topmost_shown() {
    // GDK lists the stack from bottom to top, so the last visible window in it is the topmost; the
    // list holds references, released with g_object_unref.
    GList* stack = gdk_screen_get_window_stack(gdk_screen_get_default());
    GdkWindow* top = nullptr;
    for (GList* item = stack; item; item = item->next) {
        auto* window = GDK_WINDOW(item->data);
        if (gdk_window_is_visible(window)) top = window;
    }
    g_list_free_full(stack, g_object_unref);
    return top;
}

// At start-up the sign-in comes while the main window is still hidden; the reveal after the
// first load or the fallback timer must not bury the dialog under it.
TEST(AuthChallenges, StartUpSignInStaysOnTopAndFocusedWhenTheMainWindowAppears) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.route("/basic", basic_protected("Basic realm=\"Staff\""));
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // Built hidden, as at start-up before the reveal.
        auto window = signing_in_main_window(app, server.url("/basic"), false);
        ASSERT_TRUE(window.ok()) << window.error();

        // The dialog runs its own modal loop, so the scenario runs from a timer inside it.
        struct Scenario {
            // State shared between timer ticks: the step reached, when it began, and what was seen
            // while the main window was hidden and after it appeared.
            GtkWindow* main;
            int step = 0;
            gint64 since = 0;
            bool active_while_hidden = false;
            GtkWindow* transient_while_hidden = nullptr;
            bool active_after_reveal = false, on_top_after_reveal = false;
            GtkWindow* transient_after_reveal = nullptr;
            bool answered = false;
            std::vector<SeenDialog> seen;
        } scenario{window->gtk_window()};
        guint timer = g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Scenario*>(data);
                auto* dialog = shown_message_dialog();
                if (!dialog) return G_SOURCE_CONTINUE;
                const bool active = gtk_window_is_active(GTK_WINDOW(dialog));
                const gint64 now = g_get_monotonic_time();
                // Step 0 notes when the dialog was first seen.
                if (s->step == 0) {
                    s->since = now;
                    s->step = 1;
                } else if (s->step == 1 && (active || now - s->since > 3 * G_USEC_PER_SEC)) {
                    s->active_while_hidden = active;
                    s->transient_while_hidden = gtk_window_get_transient_for(GTK_WINDOW(dialog));
                    // What the reveal does: the main window is shown and asks for the focus.
                    gtk_widget_show(GTK_WIDGET(s->main));
                    s->since = now;
                    s->step = 2;
                } else if (s->step == 2 && gtk_widget_get_mapped(GTK_WIDGET(s->main)) &&
                           now - s->since > G_USEC_PER_SEC / 2) {
                    bool on_top = topmost_shown() == gtk_widget_get_window(dialog);
                    if (!(active && on_top) && now - s->since < 3 * G_USEC_PER_SEC) return G_SOURCE_CONTINUE;
                    s->active_after_reveal = active;
                    s->on_top_after_reveal = on_top;
                    s->transient_after_reveal = gtk_window_get_transient_for(GTK_WINDOW(dialog));
                    s->step = 3;
                } else if (s->step == 3) {
                    s->answered = answer_dialog(right, s->seen);
                    s->step = 4;
                }
                return G_SOURCE_CONTINUE;
            },
            &scenario);
        EXPECT_EQ(wait_for_title(window->webview(), "Welcome", 20s), "Welcome")
            << "at " << webkit_web_view_get_uri(window->webview()) << ", "
            << (shown_message_dialog() ? "a sign-in dialog still shown" : "no dialog shown");
        // Removed before `scenario`, whose address the timer holds, goes out of scope.
        g_source_remove(timer);

        EXPECT_EQ(scenario.step, 4);
        EXPECT_TRUE(scenario.answered);
        EXPECT_TRUE(scenario.active_while_hidden);
        // While the main window was hidden, the dialog had no parent window; once it appeared the
        // dialog became its child.
        EXPECT_EQ(scenario.transient_while_hidden, nullptr);
        EXPECT_TRUE(scenario.active_after_reveal);
        EXPECT_TRUE(scenario.on_top_after_reveal);
        EXPECT_EQ(scenario.transient_after_reveal, window->gtk_window());
        ASSERT_EQ(scenario.seen.size(), 1u);
        EXPECT_TRUE(scenario.seen[0].modal);
    });
}

// ---- the certificate probe goes where the engine went: through the configured proxy ----

// An HTTP proxy on 127.0.0.1 for one tunnel: it answers a CONNECT to any host name by connecting
// to `target` on loopback, and records what it was asked.
class TunnelProxy {
public:
    // Listens on loopback with a kernel-chosen port, read back with getsockname, and serves a
    // single client on its own thread.
    explicit TunnelProxy(uint16_t target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, target] { serve(target); });
    }
    // On Linux, shutting down the listening socket makes an accept4 still waiting return, so join
    // does not hang when no client came.
    ~TunnelProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    // The first line of the request the client sent, or empty before any arrived.
    std::string asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    // Reads the request head one byte at a time up to the blank line, at most 4096 bytes, so no
    // tunnelled data is consumed with it.
    void serve(uint16_t target) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::string head;
        char byte = 0;
        while (!head.ends_with("\r\n\r\n") && head.size() < 4096 && ::read(client, &byte, 1) == 1) head += byte;
        {
            std::lock_guard lock(mutex_);
            asked_ = head.substr(0, head.find("\r\n"));
        }
        // Connects to `target` on loopback whatever host the CONNECT named, so a name only this
        // proxy resolves still reaches the server.
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(target);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Only after the loopback connection succeeded does the client get the 200 reply and
            // the relay; otherwise both sockets are just closed.
            const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
            (void)::write(client, established.data(), established.size());
            relay(client, server);
        }
        ::close(server);
        ::close(client);
    }

    // Copies bytes in both directions until a read returns 0 or fails, a write is short, or 10 s
    // pass with no activity.
    static void relay(int a, int b) {
        pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buffer[16384];
        while (::poll(ends, 2, 10000) > 0) {
            for (int i = 0; i < 2; ++i) {
                // POLLHUP counts as readable so a closed end is read, returns 0 and ends the
                // relay.
                if (!(ends[i].revents & (POLLIN | POLLHUP))) continue;
                const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
                if (got <= 0 || ::write(ends[1 - i].fd, buffer, static_cast<size_t>(got)) != got) return;
            }
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string asked_;
};

TEST(AuthChallenges, TheCertificateProbeGoesThroughTheConfiguredProxy) {
    TlsServer server([](const Request&) { return titled("Secure"); });
    const auto port = static_cast<uint16_t>(std::stoi(server.url("h", "").substr(std::string("https://h:").size())));
    TunnelProxy proxy(port);
    // Sets the proxy used by the program's HTTP client; it is reset to empty before the
    // assertions, so a failing ASSERT cannot leave it set for later tests.
    http::use_proxy("http://127.0.0.1:" + std::to_string(proxy.port()));
    std::optional<GObjectPtr<GTlsCertificate>> found;
    // A host name only the proxy knows.
    auth::probe_certificate("only-the-proxy.test", port,
                            [&](GObjectPtr<GTlsCertificate> certificate) { found = std::move(certificate); });
    const bool answered = run_until([&] { return found.has_value(); }, 10s);
    http::use_proxy("");
    ASSERT_TRUE(answered);
    EXPECT_TRUE(*found) << "no certificate came through the proxy";
    // rfind at position 0 checks that the request line starts with the CONNECT target; the
    // trailing space separates the port from the HTTP version.
    EXPECT_EQ(proxy.asked().rfind("CONNECT only-the-proxy.test:" + std::to_string(port) + " ", 0), 0u) << proxy.asked();
}
}
}
