#include "app/passkey/create_ceremony.h"

#include <chrono>
#include <optional>

#include "app/passkey/authenticator_data.h"
#include "app/passkey/client_data.h"
#include "app/passkey/prompt_reason.h"
#include "app/passkey/relying_party.h"
#include "app/passkey/replies.h"
#include "app/passkey/sheet_texts.h"
#include "app/passkey/store.h"
#include "framework/app.h"
#include "framework/main_thread.h"
#include "platform/passkey/key_signing.h"
#include "util/base64.h"

namespace vorn::passkey {
namespace {

constexpr std::int64_t kEs256 = -7;
constexpr std::size_t kMaxUserHandle = 64;

struct PendingCreate {
    std::string rp_id;
    Bytes client_data;
    std::string user_handle;
    std::string user_name;
    std::string display_name;
    bool cred_props = false;
    platform::passkey::DeviceKeyUse device_key_use = platform::passkey::DeviceKeyUse::MustExist;
    std::filesystem::path store_path;
    std::uint64_t token = 0;
    ReplyPtr reply;
};

struct Made {
    Bytes credential_id;
    Bytes public_key;
    Bytes token_data;
    std::shared_ptr<const platform::passkey::SigningKey> key;  // until it signed the client data
};

bool offers_es256(const std::vector<Parameter>& params) {
    if (params.empty()) return true;
    for (const auto& p : params)
        if (p.alg == kEs256 && p.type == "public-key") return true;
    return false;
}

bool excluded(const Store& store, const std::string& rp_id, const std::vector<Descriptor>& exclude) {
    for (const auto& descriptor : exclude)
        for (const auto& passkey : store.passkeys)
            if (passkey.rp_id == rp_id && passkey.id == descriptor.id) return true;
    return false;
}

std::uint64_t now_seconds() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The pool's work: a new key that needs presence, its public key and token data, the key rebuilt
// from that token data (as every later signature rebuilds it), and the credential id.
std::optional<Made> make_key(platform::passkey::Enclave& enclave, platform::passkey::DeviceKeyUse device_key_use) {
    auto key = enclave.create_key(true, device_key_use);
    if (!key) return std::nullopt;
    auto public_key = key->public_key();
    if (!public_key || key->token_data().empty()) return std::nullopt;
    auto signing_key = enclave.open_key(key->token_data());
    if (!signing_key) return std::nullopt;
    auto credential_id = platform::passkey::random_credential_id();
    if (!credential_id) return std::nullopt;
    return Made{std::move(*credential_id), std::move(*public_key), key->token_data(), std::move(signing_key)};
}

void answer_create(bool saved, const std::string& text, PendingCreate& pending) {
    if (!saved) return pending.reply->send_error(PasskeyError::NotAllowedError);
    pending.reply->send(text);
}

// The store is changed on the pool, under its lock file, which another instance may hold for a
// while: the main loop never waits for it.
void finish_create(const kiln::App& app, const std::optional<Made>& made,
                   const std::shared_ptr<PendingCreate>& pending) {
    auto& reply = *pending->reply;
    if (!made || !is_current(pending->token)) return reply.send_error(PasskeyError::NotAllowedError);
    std::uint64_t created = now_seconds();
    auto point = uncompressed_point(made->public_key);
    if (!point) return reply.send_error(PasskeyError::NotAllowedError);
    Registration registration = build_registration(pending->rp_id, made->credential_id, *point);
    std::string id = encode_base64url(made->credential_id);
    auto text = write_create_reply({id, pending->cred_props, pending->client_data, registration.attestation_object,
                                    registration.authenticator_data, registration.public_key_info});
    if (!text) return reply.send_error(PasskeyError::NotAllowedError);
    Passkey passkey{id,
                    pending->rp_id,
                    pending->user_handle,
                    pending->user_name,
                    pending->display_name,
                    encode_base64(made->token_data),
                    created};
    // Reloads, upserts and saves; its failures write their own lines.
    std::function<bool()> save = [path = pending->store_path, passkey = std::move(passkey)]() mutable {
        try {
            return add_passkey(path, std::move(passkey)).ok();
        } catch (...) {
            return false;
        }
    };
    std::function<void(bool)> saved = [text = std::move(*text), pending](bool ok) { answer_create(ok, text, *pending); };
    if (!app.run_task(std::move(save), std::move(saved)).ok()) reply.send_error(PasskeyError::NotAllowedError);
}

// The key is made on the runtime's pool; back here the user is asked, and once they are verified
// the new key signs the client data on the pool (proof that it was allowed), after which the
// ceremony ends here. False when there is no application to run it.
bool start_key_task(const kiln::Window& window, std::shared_ptr<platform::passkey::Enclave> enclave,
                    std::shared_ptr<platform::passkey::AuthContext> context,
                    const std::shared_ptr<PendingCreate>& pending) {
    auto app = window.app();
    if (!app.core()) return false;
    std::function<std::optional<Made>()> work = [enclave, use = pending->device_key_use] {
        platform::passkey::KeyWorkScope scope;
        try {
            return make_key(*enclave, use);
        } catch (...) {
            return std::optional<Made>();  // a fault that stops the work fails the ceremony like any other
        }
    };
    std::function<void(std::optional<Made>)> made_key = [app, context, pending](std::optional<Made> made) {
        if (!made) return finish_create(app, std::nullopt, pending);
        platform::passkey::sign_when_verified(app, made->key, context, pending->client_data,
                                              [app, made, pending](std::optional<Bytes> signature) {
                                                  finish_create(app, signature ? made : std::optional<Made>(), pending);
                                              });
    };
    // The keyring is unlocked here first, through the desktop's prompt, no longer waited for once
    // the ceremony ends; the pool never asks anyone.
    GCancellable* cancellable = context->cancellable();
    enclave->prepare(pending->device_key_use, cancellable,
                     [app, work = std::move(work), made_key = std::move(made_key), pending](bool ready) mutable {
                         if (!ready || !app.run_task(std::move(work), std::move(made_key)).ok())
                             finish_create(app, std::nullopt, pending);
                     });
    return true;
}

}

void create_passkey(const CeremonyStart& start, const CreateOptions& options) {
    auto& reply = start.reply;
    auto store = load_store(start.store_path);
    if (!store) return reply->send_error(PasskeyError::NotAllowedError);
    auto rp_id = relying_party_id(start.origin, options.rp.id);
    if (!rp_id) return reply->send_error(rp_id.error());
    auto user_handle = decode_base64url(options.user.id);
    if (!user_handle || user_handle->empty() || user_handle->size() > kMaxUserHandle)
        return reply->send_error(PasskeyError::TypeError);
    if (!offers_es256(options.pub_key_cred_params)) return reply->send_error(PasskeyError::NotSupportedError);
    const auto& selection = options.authenticator_selection;
    if (selection && selection->authenticator_attachment == "cross-platform")
        return reply->send_error(PasskeyError::NotAllowedError);
    common::UiLanguage language = common::preferred_chinese_variant();
    if (excluded(*store, *rp_id, options.exclude_credentials)) {
        return inform(start.page_window(), sheet_text(kExistingPasskeyTitle, language, *rp_id), std::nullopt,
                      sheet_text(kNoticeButton, language), reply, PasskeyError::InvalidStateError);
    }
    auto client_data = client_data_json(kCreateCeremony, options.challenge, start.origin);
    if (!client_data) return reply->send_error(client_data.error());

    auto context = start.authenticator->auth_context(start.window.app(), start.page_window(),
                                                     prompt_reason(PromptPurpose::Save, *rp_id,
                                                                   static_cast<std::uint8_t>(language)));
    if (!context) return reply->send_error(PasskeyError::NotAllowedError);
    with_current(start.token, [&](Ceremony& c) { c.auth = context; });

    // A device key is made only while no passkey depends on one: a missing key must be restored,
    // never replaced.
    auto device_key_use = store->passkeys.empty() ? platform::passkey::DeviceKeyUse::MayCreate
                                                  : platform::passkey::DeviceKeyUse::MustExist;
    auto pending = std::make_shared<PendingCreate>(
        PendingCreate{*rp_id, std::move(*client_data), encode_base64url(*user_handle), bounded_name(options.user.name),
                      bounded_name(options.user.display_name), options.asks_cred_props(), device_key_use,
                      start.store_path, start.token, reply});
    if (!start_key_task(start.window, start.authenticator->enclave_for(start.store_path), std::move(context), pending))
        reply->send_error(PasskeyError::NotAllowedError);
}

}
