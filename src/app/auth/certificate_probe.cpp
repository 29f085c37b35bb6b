/*
 * Fetches whatever certificate a TLS server presents, without judging it. A heap Probe carries the
 * callback, a cancellable and a timeout through two async steps, the connect and the handshake.
 * Each step's callback takes ownership back, then either finishes or hands the Probe on. The
 * timeout only cancels, so the pending step fails and finishes with no certificate.
 */
#include "app/auth/certificate_probe.h"

#include <memory>
#include <utility>

#include "app/http/client.h"

namespace vorn::auth {

namespace {

// One limit covering connect and handshake together, counted from the start of the probe.
constexpr guint kProbeSeconds = 5;

struct Probe {
    CertificateFound found;
    // Shared by both steps, so one cancel from the timeout stops whichever is in flight.
    GObjectPtr<GCancellable> cancellable = adopt_gobject(g_cancellable_new());
    GObjectPtr<GSocketConnection> socket;
    GObjectPtr<GIOStream> tls;
    guint timeout = 0;

    void finish(GTlsCertificate* certificate) {
        // Removes the timer so it cannot fire on a deleted Probe; zero means it already fired.
        if (timeout) g_source_remove(timeout);
        timeout = 0;
        if (tls) g_io_stream_close_async(tls.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
        found(GObjectPtr<GTlsCertificate>::retain(certificate));
    }
};

// Accepts every certificate so an untrusted or expired one still completes the handshake and can
// be handed over.
gboolean accept_any(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags, gpointer) { return TRUE; }

void on_handshake(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
    auto* connection = G_TLS_CONNECTION(source);
    bool shook = g_tls_connection_handshake_finish(connection, result, nullptr);
    probe->finish(shook ? g_tls_connection_get_peer_certificate(connection) : nullptr);
}

void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
    probe->socket = adopt_gobject(g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, nullptr));
    if (!probe->socket) return probe->finish(nullptr);
    auto* tls = g_tls_client_connection_new(G_IO_STREAM(probe->socket.get()), nullptr, nullptr);
    if (!tls) return probe->finish(nullptr);
    probe->tls = adopt_gobject(tls);
    g_signal_connect(tls, "accept-certificate", G_CALLBACK(accept_any), nullptr);
    // Copied first because the arguments are evaluated in no fixed order, and `probe` may already
    // be released when the cancellable is read.
    auto cancellable = probe->cancellable;
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, cancellable.get(), on_handshake,
                                     probe.release());
}

gboolean on_timeout(gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    // Cleared so that finish does not remove a source that returning G_SOURCE_REMOVE already
    // removes.
    probe->timeout = 0;
    g_cancellable_cancel(probe->cancellable.get());
    return G_SOURCE_REMOVE;
}

}

void probe_certificate(const std::string& host, std::uint16_t port, CertificateFound found) {
    auto* probe = new Probe{std::move(found)};
    probe->timeout = g_timeout_add_seconds(kProbeSeconds, on_timeout, probe);
    auto client = adopt_gobject(g_socket_client_new());
    // Through the program's proxy, as the engine that met the certificate connects.
    g_socket_client_set_proxy_resolver(client.get(), http::proxy_resolver());
    auto address = adopt_gobject(g_network_address_new(host.c_str(), port));
    g_socket_client_connect_async(client.get(), G_SOCKET_CONNECTABLE(address.get()), probe->cancellable.get(),
                                  on_connected, probe);
}

}
