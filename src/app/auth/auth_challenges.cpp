#include "app/auth/auth_challenges.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/auth/sign_in_dialog.h"
#include "app/extensions/host.h"
#include "app/navigation/webview_access.h"
#include "app/common/address.h"
#include "framework/main_thread.h"
#include "platform/passkey/weak_ref.h"
#include "util/gobject_data.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn {
namespace {

using CredentialPtr = CPtr<WebKitCredential, webkit_credential_free>;

constexpr const char* kCancelledKey = "vorn-auth-cancelled";

struct AuthHandling {
    std::string host;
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

std::string_view without_trailing_dots(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return host;
}

void fail_to_configure() { log_line("Failed to configure macOS authentication handling."); }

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
    auto weak = std::make_shared<platform::WeakRef<WebKitWebView>>(view);
    defer([weak, uri = std::move(uri)] {
        if (auto view = weak->get()) webkit_web_view_load_uri(view.get(), uri.c_str());
    });
}

gboolean on_tls_errors(WebKitWebView* view, char* failing_uri, GTlsCertificate* certificate,
                       GTlsCertificateFlags, gpointer data) {
    auto& handling = **static_cast<Shared*>(data);
    auto host = host_of(failing_uri ? failing_uri : "");
    if (!host || !same_host(*host, handling.host) || !certificate) return FALSE;
    if (handling.already_trusted(*host, certificate)) return FALSE;
    handling.trusted.emplace_back(*host, GObjectPtr<GTlsCertificate>::retain(certificate));
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host->c_str());
    // The failed load still finishes after this handler; the new one must come after it.
    load_later(view, failing_uri);
    return TRUE;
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

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    const auto& handling = **static_cast<Shared*>(data);
    const char* host = webkit_authentication_request_get_host(request);
    if (!host || !same_host(host, handling.host)) return FALSE;
    if (webkit_authentication_request_get_scheme(request) != WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC) return FALSE;
    const char* realm = webkit_authentication_request_get_realm(request);
    auto texts = sign_in_texts(host, realm ? realm : "", webkit_authentication_request_is_retry(request));
    g_signal_connect(request, "cancelled", G_CALLBACK(on_request_cancelled), nullptr);
    // Asked from the main loop rather than inside the engine's signal, since the prompt runs
    // a modal loop of its own.
    defer([request = GObjectPtr<WebKitAuthenticationRequest>::retain(request), texts, prompt = handling.prompt] {
        if (g_object_get_data(G_OBJECT(request.get()), kCancelledKey)) return;
        answer(request.get(), prompt ? prompt(texts) : std::nullopt);
    });
    return TRUE;
}

template <typename Handler>
void connect(WebKitWebView* view, const char* signal, Handler handler, const Shared& handling) {
    connect_owning(view, signal, G_CALLBACK(handler), handling);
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

void install_auth_handling(WebKitWebView* view, const AuthTarget& target, bool basic_auth,
                           bool ignore_certificate_errors, SignInPrompt prompt) {
    if (!view || target.host.empty() || !(basic_auth || ignore_certificate_errors) || target.url.empty() ||
        !kiln::is_main_thread()) {
        fail_to_configure();
        return;
    }
    auto handling = std::make_shared<AuthHandling>(AuthHandling{target.host, std::move(prompt), {}});
    if (ignore_certificate_errors) connect(view, "load-failed-with-tls-errors", on_tls_errors, handling);
    if (basic_auth) connect(view, "authenticate", on_authenticate, handling);
    if (!g_uri_is_valid(target.url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        fail_to_configure();
        return;
    }
    webkit_web_view_load_uri(view, target.url.c_str());
}

void queue_auth_setup(const kiln::Window& main, const AuthTarget& target, bool basic_auth,
                      bool ignore_certificate_errors, SignInPrompt prompt) {
    // Queued even on the main thread, so that the window being built is complete first.
    // Like the start page, the delegate waits for the extensions to load.
    defer([=]() mutable {
        extensions::when_ready([=]() mutable {
            auto reached = navigation::with_webview(main, [&](WebKitWebView* view) {
                if (!prompt) prompt = sign_in_dialog(main.gtk_window());
                install_auth_handling(view, target, basic_auth, ignore_certificate_errors, std::move(prompt));
            });
            if (!reached) log_line("Failed to access the macOS webview: " + reached.error());
        });
    });
}

}
