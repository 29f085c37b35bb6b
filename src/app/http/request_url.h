#pragma once
#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorn::http {

// An absolute address, parsed and normalised the way the HTTP stack will send it
// (default ports dropped, an empty http path made "/", unsafe characters percent-encoded).
class RequestUrl {
public:
    // Fails with the parser's message for relative or malformed text, and for an http(s)
    // address without a host, which no request could be sent to.
    static Result<RequestUrl> parse(std::string_view text);
    // Resolves `reference` against this address, as a Location header is resolved.
    Result<RequestUrl> join(std::string_view reference) const;

    RequestUrl(const RequestUrl& other);
    RequestUrl(RequestUrl&& other) noexcept;
    RequestUrl& operator=(RequestUrl other) noexcept;
    ~RequestUrl();

    std::string scheme() const;  // lower case
    std::string host() const;    // without IPv6 brackets; empty when none
    int port() const;            // the effective port (the scheme's default when omitted), -1 if none
    std::string path() const;    // as encoded
    std::string text() const;
    bool is_http() const;  // http or https
    // The same address without user name, password and fragment.
    RequestUrl without_credentials_and_fragment() const;
    // Scheme, "://", host and, for a port other than the scheme's default, ":" and the port.
    std::string ascii_origin() const;
    GUri* get() const { return uri_; }

private:
    explicit RequestUrl(GUri* adopted) : uri_(adopted) {}
    GUri* uri_ = nullptr;
};

// Equality of origins: scheme, host and port for tuple origins (http, https, ws, wss, ftp);
// any other address has an opaque origin, which equals only itself and so never another parse.
bool same_origin(const RequestUrl& a, const RequestUrl& b);

}
