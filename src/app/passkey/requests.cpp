/*
 * Parses one message from the page into an Envelope: a request number and one of four request
 * kinds. read_envelope parses the text, takes "id" and "kind" from the top level, then, for create
 * and get only, reads "publicKey" with a record reader. Each reader is built once, as a
 * function-local static, on its first use. Fields are either required, failing with an error that
 * names the field and its place, or defaulted, taking the member's default when absent. Top-level
 * members other than id, kind and publicKey are skipped.
 */
#include "app/passkey/requests.h"

#include <array>

#include "util/json/record.h"
#include "util/utf8.h"

namespace vorn::passkey {
namespace {

using json::Origin;
using json::ParseError;
using json::Read;
using json::Value;

// Every error is placed relative to the message text.
constexpr Origin kText = Origin::text;

const json::RecordReader<RelyingParty>& relying_party_reader() {
    static const json::RecordReader<RelyingParty> reader(
        "RelyingParty", {json::with_default("id", &RelyingParty::id, json::optional(json::read_string))});
    return reader;
}

const json::RecordReader<User>& user_reader() {
    static const json::RecordReader<User> reader(
        "User",
        {json::required("id", &User::id, json::read_string), json::with_default("name", &User::name, json::read_string),
         json::with_default("displayName", &User::display_name, json::read_string)});
    return reader;
}

const json::RecordReader<Parameter>& parameter_reader() {
    static const json::RecordReader<Parameter> reader("Parameter",
                                                      {json::with_default("type", &Parameter::type, json::read_string),
                                                       json::required("alg", &Parameter::alg, json::read_i64)});
    return reader;
}

const json::RecordReader<Descriptor>& descriptor_reader() {
    static const json::RecordReader<Descriptor> reader("Descriptor",
                                                       {json::required("id", &Descriptor::id, json::read_string)});
    return reader;
}

const json::RecordReader<Selection>& selection_reader() {
    static const json::RecordReader<Selection> reader(
        "Selection", {json::with_default("authenticatorAttachment", &Selection::authenticator_attachment,
                                         json::optional(json::read_string))});
    return reader;
}

const json::RecordReader<CreateOptions>& create_options_reader() {
    static const json::RecordReader<CreateOptions> reader(
        "CreateOptions",
        {json::required("challenge", &CreateOptions::challenge, json::read_string),
         json::with_default("rp", &CreateOptions::rp, relying_party_reader()),
         json::required("user", &CreateOptions::user, user_reader()),
         json::with_default("pubKeyCredParams", &CreateOptions::pub_key_cred_params, json::list(parameter_reader())),
         json::with_default("excludeCredentials", &CreateOptions::exclude_credentials, json::list(descriptor_reader())),
         json::with_default("authenticatorSelection", &CreateOptions::authenticator_selection,
                            json::optional(selection_reader())),
         json::with_default("extensions", &CreateOptions::extensions, json::optional(json::read_any))});
    return reader;
}

const json::RecordReader<GetOptions>& get_options_reader() {
    static const json::RecordReader<GetOptions> reader(
        "GetOptions",
        {json::required("challenge", &GetOptions::challenge, json::read_string),
         json::with_default("rpId", &GetOptions::rp_id, json::optional(json::read_string)),
         json::with_default("allowCredentials", &GetOptions::allow_credentials, json::list(descriptor_reader()))});
    return reader;
}

// The order here is the variant index: the integer form of "kind" and the switch in read_envelope
// both rely on it.
constexpr std::array<std::string_view, 4> kKinds = {"available", "cancel", "create", "get"};

// The "kind" tag: a variant name, or its index as an integer.
Read<std::size_t> read_kind(const Value& value) {
    if (value.is_string()) {
        for (std::size_t i = 0; i < kKinds.size(); ++i)
            if (value.text == kKinds[i]) return i;
        return Err{json::error_at(kText, value.end,
                                  "unknown variant `" + value.text +
                                      "`, expected one of `available`, `cancel`, `create`, `get`")};
    }
    if (value.is_number()) {
        // A kind of 2 reads as create, and 4 is refused as out of range. A number that read_u64
        // refuses falls through to the type error below.
        auto index = json::read_u64(value, kText);
        if (index && *index < kKinds.size()) return static_cast<std::size_t>(*index);
        if (index) return Err{json::invalid_value(value, "variant index 0 <= i < 4", kText)};
    }
    return Err{json::invalid_type(value, "variant identifier", kText)};
}

// The body of a create or get request: its "publicKey", given once, read with `reader`.
template <typename Options, typename Reader>
Read<Options> read_public_key(const Value& envelope, const Reader& reader) {
    // The parsed object keeps each member, repeats included, so a second "publicKey" is found and
    // refused rather than one silently winning.
    const json::Member* found = nullptr;
    for (const json::Member& member : envelope.members) {
        if (member.key != "publicKey") continue;
        if (found) return Err{json::duplicate_field("publicKey", member.colon, kText)};
        found = &member;
    }
    if (!found) return Err{json::missing_field("publicKey", envelope.end, kText)};
    return reader(found->value, kText);
}

}

bool CreateOptions::asks_cred_props() const {
    // A missing or non-object "extensions", or a "credProps" given as the string "true", reads as
    // not asked.
    if (!extensions || !extensions->is_object()) return false;
    const Value* cred_props = extensions->find("credProps");
    return cred_props && cred_props->is_bool() && cred_props->as_bool();
}

Result<Envelope, ParseError> read_envelope(std::string_view text) {
    TRY(parsed, json::parse(text));
    const Value& envelope = *parsed;
    if (!envelope.is_object()) return Err{json::invalid_type(envelope, "struct Envelope", kText)};

    Envelope out;
    // A separate flag is needed because 0 is both a valid id and the value left when "id" is
    // absent.
    bool id_seen = false;
    const Value* kind_value = nullptr;
    for (const json::Member& member : envelope.members) {
        if (member.key == "id") {
            if (id_seen) return Err{json::duplicate_field("id", member.colon, kText)};
            // The id is checked as soon as it is met, so a bad id fails the message even when
            // "kind" is also wrong.
            TRY(id, json::read_u64(member.value, kText));
            out.id = *id;
            id_seen = true;
        } else if (member.key == "kind") {
            if (kind_value) return Err{json::duplicate_field("kind", member.colon, kText)};
            kind_value = &member.value;
        }
    }
    // A missing kind is reported at the object's closing position.
    if (!kind_value) return Err{json::missing_field("kind", envelope.end, kText)};
    TRY(kind, read_kind(*kind_value));

    // read_kind yields only 0 to 3, so the default branch is get.
    switch (*kind) {
    case 0: out.request.kind = Request::Available{}; break;
    case 1: out.request.kind = Request::Cancel{}; break;
    case 2: {
        TRY(options, read_public_key<CreateOptions>(envelope, create_options_reader()));
        out.request.kind = Request::Create{std::move(options).value()};
        break;
    }
    default: {
        TRY(options, read_public_key<GetOptions>(envelope, get_options_reader()));
        out.request.kind = Request::Get{std::move(options).value()};
        break;
    }
    }
    return out;
}

// For example, 22 three-byte characters (66 bytes) are cut to 21 characters, 63 bytes, because the
// 22nd would end past byte 64.
std::string bounded_name(std::string_view name) { return cut_utf8(name, kMaxNameBytes); }

}
