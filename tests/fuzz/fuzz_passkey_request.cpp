// Feeds arbitrary bytes to the passkey request reader, as any page can post them, and takes each
// readable request through what the program derives from it before any key is touched: the
// relying party id, the client data, the user handle and names. A broken promise aborts so that
// the fuzzer reports it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/passkey/client_data.h"
#include "app/passkey/relying_party.h"
#include "app/passkey/requests.h"
#include "util/base64.h"
#include "util/json/reader.h"
#include "util/json/utf8.h"

namespace {

using namespace vorn::passkey;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// The request number picks the calling page, so every origin is reached.
const PageOrigin& origin_for(std::uint64_t id) {
    static const std::array<PageOrigin, 4> origins = {PageOrigin{"https", "login.accounts.vorn.test", 0},
                                                      PageOrigin{"http", "127.0.0.1", 8080},
                                                      PageOrigin{"https", "[::1]", 0},
                                                      PageOrigin{"http", "app.localhost", 0}};
    return origins[id % origins.size()];
}

// A base64url text decodes only when writing the bytes again gives it back (less "=").
void check_base64url(std::string_view text) {
    auto bytes = vorn::decode_base64url(text);
    if (!bytes) return;
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    require(vorn::encode_base64url(*bytes) == text, "base64url reads back the same");
}

void check_name(const std::string& name) {
    std::string bounded = bounded_name(name);
    require(bounded.size() <= kMaxNameBytes, "a name is bounded");
    require(std::string_view(name).starts_with(bounded), "a bounded name is a prefix");
    require(vorn::json::is_valid_utf8(bounded), "a bounded name is UTF-8");
}

// The id is the page's host or a parent domain of it, never anything else.
void check_relying_party(const PageOrigin& origin, const std::optional<std::string>& requested) {
    auto id = relying_party_id(origin, requested);
    if (!id) return;
    const std::string& host = origin.host;
    require(id->size() <= host.size(), "the id is no longer than the host");
    require(*id == host || host[host.size() - id->size() - 1] == '.', "the id is the host or a parent");
}

// The client data is JSON that holds the challenge as the page gave it and the caller's origin.
void check_client_data(std::string_view type, const std::string& challenge, const PageOrigin& origin) {
    check_base64url(challenge);
    auto data = client_data_json(type, challenge, origin);
    if (!data) return;
    auto parsed = vorn::json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    require(parsed.ok() && parsed->is_object(), "client data is a JSON object");
    const vorn::json::Value* written_origin = parsed->find("origin");
    require(written_origin && written_origin->is_string() && written_origin->text == origin.text(),
            "client data names the caller's origin");
    const vorn::json::Value* written_challenge = parsed->find("challenge");
    std::string_view given = challenge;
    while (!given.empty() && given.back() == '=') given.remove_suffix(1);
    require(written_challenge && written_challenge->is_string() && written_challenge->text == given,
            "client data holds the page's challenge");
}

void check(const Envelope& envelope) {
    const PageOrigin& origin = origin_for(envelope.id);
    if (const auto* create = std::get_if<Request::Create>(&envelope.request.kind)) {
        const CreateOptions& options = create->options;
        check_client_data(kCreateCeremony, options.challenge, origin);
        check_relying_party(origin, options.rp.id);
        check_base64url(options.user.id);
        check_name(options.user.name);
        check_name(options.user.display_name);
        for (const Descriptor& excluded : options.exclude_credentials) check_base64url(excluded.id);
        (void)options.asks_cred_props();
    } else if (const auto* get = std::get_if<Request::Get>(&envelope.request.kind)) {
        const GetOptions& options = get->options;
        check_client_data(kGetCeremony, options.challenge, origin);
        check_relying_party(origin, options.rp_id);
        for (const Descriptor& allowed : options.allow_credentials) check_base64url(allowed.id);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The channel refuses larger texts unread.
    if (size > kMaxRequestBytes) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto envelope = read_envelope(text);
    if (!envelope) {
        require(!envelope.error().message.empty(), "error has a message");
        require(envelope.error().line >= 1, "error has a line");
        return 0;
    }
    check(*envelope);
    return 0;
}
