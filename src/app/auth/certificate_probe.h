#pragma once
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "util/gobject_ptr.h"

namespace vorn::auth {

using CertificateFound = std::function<void(GObjectPtr<GTlsCertificate>)>;

// Main thread: shakes hands with the TLS server at `host`:`port` and hands over the
// certificate it presents, unjudged, from the main loop; none when no TLS server answers
// within a few seconds. Nothing is sent beyond the handshake.
void probe_certificate(const std::string& host, std::uint16_t port, CertificateFound found);

}
