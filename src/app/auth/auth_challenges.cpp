#include "app/auth/auth_challenges.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/auth/certificate_probe.h"
#include "app/auth/sign_in_dialog.h"
#include "app/extensions/host.h"
#include "app/navigation/webview_access.h"
#include "util/url.h"
#include "framework/main_thread.h"
#include "util/weak_gobject.h"
#include "util/gobject_data.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn::auth {
namespace {

using CredentialPtr = CPtr<WebKitCredential, webkit_credential_free>;

constexpr const char* kCancelledKey = "vorn-auth-cancelled";

struct AuthHandling {
    std::string host;
    bool basic_auth = false;
    SignInPrompt prompt;
    // What was already trusted here: a certificate that fails again for the same host is left
    // to the engine rather than reloaded for ever.
    std::vector<std::pair<std::string, GObjectPtr<GTlsCertificate>>> trusted;

    bool already_trusted(const std::string& for_host, GTlsCertificate* certificate) const {
        for (const auto& [known_host, known] : trusted) {
            if (known_host == for_host && g_tls_certificate_is_same(known.get(), certificate)) return true;
        }
        return false;
    }
};

using Shared = std::shared_ptr<AuthHandling>;

constexpr ObjectKey<Shared> kHandlingKey{"vorn-auth-handling"};

std::string_view without_trailing_dots(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return host;
}

void fail_to_configure() { log_line("Failed to configure authentication handling."); }

using Work = std::function<void()>;

// Runs `work` from the main loop later, never inside the caller (which posting to the main
// loop does when already on it).
void defer(Work work) {
    auto run = [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
    };
    auto drop = [](gpointer data) { delete static_cast<Work*>(data); };
    g_idle_add_full(G_PRIORITY_DEFAULT, run, new Work(std::move(work)), drop);
}

void load_later(WebKitWebView* view, std::string uri) {
    auto weak = std::make_shared<WeakGObject<WebKitWebView>>(view);
    defer([weak, uri = std::move(uri)] {
        if (auto view = weak->get()) webkit_web_view_load_uri(view.get(), uri.c_str());
    });
}

// Trusts `certificate` for the host of `uri` when that is the configured host; false when it
// is another host or was trusted already.
bool trust(WebKitWebView* view, AuthHandling& handling, const char* uri, GTlsCertificate* certificate) {
    auto host = host_of(uri ? uri : "");
    if (!host || !same_host(*host, handling.host) || !certificate) return false;
    if (handling.already_trusted(*host, certificate)) return false;
    handling.trusted.emplace_back(*host, GObjectPtr<GTlsCertificate>::retain(certificate));
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host->c_str());
    return true;
}

gboolean on_tls_errors(WebKitWebView* view, char* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                       gpointer data) {
    if (!trust(view, **static_cast<Shared*>(data), failing_uri, certificate)) return FALSE;
    // The failed load still finishes after this handler; the new one must come after it.
    load_later(view, failing_uri);
    return TRUE;
}

// A sub-resource of the host that failed on a certificate the server has changed to since
// the start: trusted from then on (the engine cannot retry that one load).
void on_resource_tls_errors(WebKitWebResource* resource, GTlsCertificate* certificate, GTlsCertificateFlags,
                            gpointer data) {
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(resource), "vorn-auth-view"));
    if (view) trust(view, **static_cast<Shared*>(data), webkit_web_resource_get_uri(resource), certificate);
}

void on_resource_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
    g_object_set_data(G_OBJECT(resource), "vorn-auth-view", view);
    connect_owning(resource, "failed-with-tls-errors", G_CALLBACK(on_resource_tls_errors), *static_cast<Shared*>(data));
}

void answer(WebKitAuthenticationRequest* request, const std::optional<SignInCredentials>& credentials) {
    if (g_object_get_data(G_OBJECT(request), kCancelledKey)) return;
    if (!credentials) {
        webkit_authentication_request_cancel(request);
        return;
    }
    CredentialPtr credential(webkit_credential_new(credentials->username.c_str(), credentials->password.c_str(),
                                                   WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION));
    webkit_authentication_request_authenticate(request, credential.get());
}

void on_request_cancelled(WebKitAuthenticationRequest* request, gpointer) {
    g_object_set_data(G_OBJECT(request), kCancelledKey, GINT_TO_POINTER(1));
}

// Default handling: the engine would put up a credential dialog of its own; instead the
// challenge goes unanswered and the page gets the server's answer.
void answer_by_default(WebKitAuthenticationRequest* request) {
    webkit_authentication_request_authenticate(request, nullptr);
}

bool asks_for_sign_in(const AuthHandling& handling, WebKitAuthenticationRequest* request) {
    const char* host = webkit_authentication_request_get_host(request);
    return handling.basic_auth && host && same_host(host, handling.host) &&
           webkit_authentication_request_get_scheme(request) == WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC;
}

gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
    auto* found = attached(view, kHandlingKey);
    if (!found || !asks_for_sign_in(**found, request)) {
        answer_by_default(request);
        return TRUE;
    }
    const auto& handling = **found;
    const char* host = webkit_authentication_request_get_host(request);
    const char* realm = webkit_authentication_request_get_realm(request);
    auto texts = sign_in_texts(host, realm ? realm : "", webkit_authentication_request_is_retry(request));
    g_signal_connect(request, "cancelled", G_CALLBACK(on_request_cancelled), nullptr);
    // Asked from the main loop rather than inside the engine's signal; the answer comes later,
    // and a request the engine cancelled meanwhile gets none.
    defer([request = GObjectPtr<WebKitAuthenticationRequest>::retain(request), texts, prompt = handling.prompt] {
        if (g_object_get_data(G_OBJECT(request.get()), kCancelledKey)) return;
        if (!prompt) {
            answer(request.get(), std::nullopt);
            return;
        }
        prompt(texts, [request](std::optional<SignInCredentials> credentials) { answer(request.get(), credentials); });
    });
    return TRUE;
}

template <typename Handler>
void connect(WebKitWebView* view, const char* signal, Handler handler, const Shared& handling) {
    connect_owning(view, signal, G_CALLBACK(handler), handling);
}

// The https addresses of the target on the configured host, one per server.
std::vector<std::string> https_addresses_on_host(const common::AuthTarget& target) {
    std::vector<std::pair<std::string, int>> seen;
    std::vector<std::string> addresses;
    for (const auto& url : {target.url, target.configured_url}) {
        auto parts = parse_url(url, UrlEscapes::decoded);
        if (!parts || parts->scheme != "https") continue;
        if (parts->host.empty() || !same_host(parts->host, target.host)) continue;
        int port = parts->port > 0 ? parts->port : 443;
        GCharPtr lower(g_ascii_strdown(parts->host.c_str(), -1));
        std::pair<std::string, int> server{lower.get(), port};
        if (std::find(seen.begin(), seen.end(), server) != seen.end()) continue;
        seen.push_back(server);
        addresses.push_back(url);
    }
    return addresses;
}

// The engine checks sub-resources (a fetch, an iframe) against its exceptions without asking
// anyone, so the configured host's certificate is fetched and trusted before the first load;
// `then` runs once every probe has answered.
void trust_configured_certificates(WebKitWebView* view, const Shared& handling, const common::AuthTarget& target,
                                   std::function<void()> then) {
    auto addresses = https_addresses_on_host(target);
    if (addresses.empty()) return then();
    auto weak = std::make_shared<WeakGObject<WebKitWebView>>(view);
    auto pending = std::make_shared<size_t>(addresses.size());
    for (const auto& url : addresses) {
        auto parts = parse_url(url, UrlEscapes::decoded);  // parsed already above
        int port = parts->port > 0 ? parts->port : 443;
        probe_certificate(parts->host.c_str(), static_cast<std::uint16_t>(port),
                          [weak, handling, url, pending, then](GObjectPtr<GTlsCertificate> certificate) {
                              auto view = weak->get();
                              if (view && certificate) trust(view.get(), *handling, url.c_str(), certificate.get());
                              if (--*pending == 0) then();
                          });
    }
}

}

bool same_host(std::string_view a, std::string_view b) {
    a = without_trailing_dots(a);
    b = without_trailing_dots(b);
    if (a.empty() || a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
    }
    return true;
}

void install_default_challenge_handling(WebKitWebView* view) {
    if (!view || g_object_get_data(G_OBJECT(view), "vorn-auth-default")) return;
    g_object_set_data(G_OBJECT(view), "vorn-auth-default", GINT_TO_POINTER(1));
    g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr);
}

void install_auth_handling(WebKitWebView* view, const common::AuthTarget& target, bool basic_auth,
                           bool ignore_certificate_errors, SignInPrompt prompt) {
    if (!view || target.host.empty() || !(basic_auth || ignore_certificate_errors) || target.url.empty() ||
        !kiln::is_main_thread()) {
        fail_to_configure();
        return;
    }
    auto handling = std::make_shared<AuthHandling>(AuthHandling{target.host, basic_auth, std::move(prompt), {}});
    attach(view, kHandlingKey, handling);
    install_default_challenge_handling(view);
    if (ignore_certificate_errors) {
        connect(view, "load-failed-with-tls-errors", on_tls_errors, handling);
        connect(view, "resource-load-started", on_resource_started, handling);
    }
    if (!g_uri_is_valid(target.url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        fail_to_configure();
        return;
    }
    auto load = [weak = std::make_shared<WeakGObject<WebKitWebView>>(view), url = target.url] {
        if (auto view = weak->get()) webkit_web_view_load_uri(view.get(), url.c_str());
    };
    if (!ignore_certificate_errors) return load();
    trust_configured_certificates(view, handling, target, load);
}

void queue_auth_setup(const kiln::Window& main, const common::AuthTarget& target, bool basic_auth,
                      bool ignore_certificate_errors, SignInPrompt prompt) {
    // Queued even on the main thread, so that the window being built is complete first.
    // Like the start page, the delegate waits for the extensions to load.
    defer([=]() mutable {
        extensions::when_ready([=]() mutable {
            auto reached = navigation::with_webview(main, [&](WebKitWebView* view) {
                if (!prompt) prompt = sign_in_dialog(main.gtk_window());
                install_auth_handling(view, target, basic_auth, ignore_certificate_errors, std::move(prompt));
            });
            if (!reached) log_line("Failed to access the webview: " + reached.error());
        });
    });
}

}
