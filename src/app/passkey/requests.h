#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json/parse_error.h"
#include "util/json/value.h"
#include "util/result.h"

namespace vorn::passkey {

// The page's messages on the passkey channel. Option records keep WebAuthn's keys; base64url
// texts are checked where they are decoded, not here.

struct RelyingParty {
    std::optional<std::string> id;
};

struct User {
    std::string id;  // base64url of the user handle
    std::string name;
    std::string display_name;
};

struct Parameter {
    std::string type;  // empty when absent: never matches "public-key"
    std::int64_t alg = 0;
};

struct Descriptor {
    std::string id;  // base64url of a credential id, compared as text
};

struct Selection {
    std::optional<std::string> authenticator_attachment;
};

struct CreateOptions {
    std::string challenge;
    RelyingParty rp;
    User user;
    std::vector<Parameter> pub_key_cred_params;
    std::vector<Descriptor> exclude_credentials;
    std::optional<Selection> authenticator_selection;
    std::optional<json::Value> extensions;

    // True only for an "extensions" object whose "credProps" is the boolean true.
    bool asks_cred_props() const;
};

struct GetOptions {
    std::string challenge;
    std::optional<std::string> rp_id;
    std::vector<Descriptor> allow_credentials;
};

struct Request {
    struct Available {};
    struct Cancel {};
    struct Create {
        CreateOptions options;
    };
    struct Get {
        GetOptions options;
    };
    std::variant<Available, Cancel, Create, Get> kind;
};

// Names that the page gives a passkey (user.name, user.displayName) are kept to 64 bytes,
// cut at a character boundary, as WebAuthn lets authenticators do.
inline constexpr std::size_t kMaxNameBytes = 64;
std::string bounded_name(std::string_view name);

// Larger request texts are refused unread.
inline constexpr std::size_t kMaxRequestBytes = 1024 * 1024;

struct Envelope {
    std::uint64_t id = 0;  // the request number; 0 when absent
    Request request;
};

// Reads one message text. The error says what was wrong and where; callers answer TypeError
// and show it to no one.
Result<Envelope, json::ParseError> read_envelope(std::string_view text);

}
