/*
 * Runs a get ceremony. get_assertion loads the store, resolves the relying party id, and freezes
 * the matching passkeys and the client data into a shared GetPlan. With no candidate it shows a
 * notice and answers NotAllowedError; with one it signs at once; with several it shows a picker
 * whose rows come from picker_labels. sign_in decodes the chosen key's token data and records an
 * auth context on the current ceremony, and sign_with_key makes the signature that finish_sign_in
 * turns into the reply.
 */
#include "app/passkey/get_ceremony.h"

#include <glib.h>

#include <algorithm>

#include "app/passkey/authenticator_data.h"
#include "app/passkey/client_data.h"
#include "app/passkey/prompt_reason.h"
#include "app/passkey/relying_party.h"
#include "app/passkey/replies.h"
#include "app/passkey/sheet_texts.h"
#include "framework/app.h"
#include "framework/main_thread.h"
#include "platform/passkey/key_signing.h"
#include "util/base64.h"
#include "util/gobject_ptr.h"

namespace vorn::passkey {
namespace {

// The ceremony after its checks; copies, so a later change of the store does not reach it.
struct GetPlan {
    std::string rp_id;
    Bytes client_data;
    // Newest first, as plan_get orders them; picker rows and sign_in's index both refer to this
    // order.
    std::vector<Passkey> candidates;
};

using DateTimePtr = CPtr<GDateTime, g_date_time_unref>;

// An empty allow list admits every passkey of the relying party.
bool allowed(const Passkey& passkey, const std::vector<Descriptor>& allow) {
    if (allow.empty()) return true;
    return std::any_of(allow.begin(), allow.end(), [&](const Descriptor& d) { return d.id == passkey.id; });
}

void finish_sign_in(const std::optional<Bytes>& signature, const GetPlan& plan, const Passkey& chosen, Reply& reply) {
    // Not checked for being current: a signature made before a cancel still answers the
    // cancelled request, whose page has stopped listening.
    if (!signature) return reply.send_error(PasskeyError::NotAllowedError);
    // The reply pairs the chosen passkey's id and user handle with the same client data whose
    // assertion message was signed.
    auto text = write_get_reply(
        {chosen.id, assertion_authenticator_data(plan.rp_id), plan.client_data, *signature, chosen.user_handle});
    if (!text) return reply.send_error(PasskeyError::NotAllowedError);
    reply.send(*text);
}

void sign_in(const CeremonyStart& start, std::shared_ptr<const GetPlan> plan, std::size_t index) {
    // at() throws on a bad index; show_picker checks the range first, and the single-candidate
    // path passes 0.
    const Passkey& chosen = plan->candidates.at(index);
    auto token_data = decode_base64(chosen.key);
    if (!token_data) return start.reply->send_error(PasskeyError::NotAllowedError);
    auto app = start.window.app();
    if (!app.core()) return start.reply->send_error(PasskeyError::NotAllowedError);
    auto language = static_cast<std::uint8_t>(common::preferred_chinese_variant());
    auto context = start.authenticator->auth_context(app, start.page_window(),
                                                     prompt_reason(PromptPurpose::SignIn, plan->rp_id, language));
    if (!context) return start.reply->send_error(PasskeyError::NotAllowedError);
    // Recording the context lets end_ceremony invalidate it when a cancel arrives while the user
    // is being asked; it is not recorded if the token is no longer current.
    with_current(start.token, [&](Ceremony& c) { c.auth = context; });

    // The key is rebuilt and the signature made on the runtime's pool; the user is asked here in
    // between, and the answer comes back here.
    platform::passkey::sign_with_key(app, start.authenticator->enclave_for(start.store_path), std::move(*token_data),
                                     std::move(context), assertion_message(plan->rp_id, plan->client_data),
                                     [plan, index, reply = start.reply](std::optional<Bytes> signature) {
                                         // The plan is held by shared_ptr in the callback, so
                                         // candidates[index] is still valid when the signature
                                         // comes back.
                                         finish_sign_in(signature, *plan, plan->candidates[index], *reply);
                                     });
}

void show_picker(const CeremonyStart& start, std::shared_ptr<const GetPlan> plan) {
    common::UiLanguage language = common::preferred_chinese_variant();
    auto rows = picker_labels(plan->candidates);
    std::size_t count = rows.size();
    platform::passkey::SheetContent content{sheet_text(kPickerTitle, language, plan->rp_id),
                                            std::nullopt,
                                            std::move(rows),
                                            {sheet_text(kPickerConfirm, language), sheet_text(kPickerCancel, language)}};
    present(start.token, std::move(content), start.page_window(),
            [start, plan, count](const platform::passkey::SheetOutcome& outcome) {
                // A row counts only with the first (confirm) button and an index inside the rows
                // shown; for example, with count 3 a choice of 3 or -1 answers NotAllowedError.
                bool chosen = outcome.first_button && outcome.choice && *outcome.choice >= 0 &&
                              static_cast<std::size_t>(*outcome.choice) < count;
                if (!chosen) return start.reply->send_error(PasskeyError::NotAllowedError);
                sign_in(start, plan, static_cast<std::size_t>(*outcome.choice));
            });
}

}

std::vector<Passkey> plan_get(const Store& store, const std::string& rp_id, const std::vector<Descriptor>& allow) {
    std::vector<Passkey> candidates;
    for (const auto& passkey : store.passkeys)
        if (passkey.rp_id == rp_id && allowed(passkey, allow)) candidates.push_back(passkey);
    // stable_sort with > on created: for A, B, C created at 100, 200, 200 the order becomes B, C,
    // A.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Passkey& a, const Passkey& b) { return a.created > b.created; });
    return candidates;
}

// Bounded, so that names stored before they were cut cannot stall the picker.
std::string passkey_label(const Passkey& passkey) {
    if (!passkey.user_name.empty()) return bounded_name(passkey.user_name);
    if (!passkey.display_name.empty()) return bounded_name(passkey.display_name);
    return passkey.rp_id;
}

std::string saved_at(std::uint64_t created) {
    // A value above G_MAXINT64 does not fit gint64, so it goes straight to the plain number.
    DateTimePtr time(created <= static_cast<std::uint64_t>(G_MAXINT64)
                         ? g_date_time_new_from_unix_local(static_cast<gint64>(created))
                         : nullptr);
    // GLib returns no time for seconds outside its range; the raw number is shown then.
    if (!time) return std::to_string(created);
    // %x is the locale's date form, followed by the hour and minute.
    GCharPtr text(g_date_time_format(time.get(), "%x %H:%M"));
    return text ? text.get() : std::to_string(created);
}

std::vector<std::string> picker_labels(const std::vector<Passkey>& candidates) {
    std::vector<std::string> labels;
    for (const auto& passkey : candidates) labels.push_back(passkey_label(passkey));
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Counting over all labels marks every row of a shared label. For example, alice, alice,
        // bob become "alice · time", "alice · time", "bob".
        bool repeated = std::count(labels.begin(), labels.end(), labels[i]) > 1;
        rows.push_back(repeated ? labels[i] + " · " + saved_at(candidates[i].created) : labels[i]);
    }
    return rows;
}

void get_assertion(const CeremonyStart& start, const GetOptions& options) {
    auto& reply = start.reply;
    auto store = load_store(start.store_path);
    if (!store) return reply->send_error(PasskeyError::NotAllowedError);
    auto rp_id = relying_party_id(start.origin, options.rp_id);
    if (!rp_id) return reply->send_error(rp_id.error());
    auto candidates = plan_get(*store, *rp_id, options.allow_credentials);
    auto client_data = client_data_json(kGetCeremony, options.challenge, start.origin);
    if (!client_data) return reply->send_error(client_data.error());
    auto plan = std::make_shared<const GetPlan>(GetPlan{*rp_id, std::move(*client_data), std::move(candidates)});

    common::UiLanguage language = common::preferred_chinese_variant();
    // The number of candidates decides the path: a notice, a direct signature, or the picker.
    switch (plan->candidates.size()) {
    case 0:
        return inform(start.page_window(), sheet_text(kNoPasskeyTitle, language, plan->rp_id),
                      sheet_text(kNoPasskeyText, language), sheet_text(kNoticeButton, language), reply,
                      PasskeyError::NotAllowedError);
    case 1: return sign_in(start, plan, 0);
    default: return show_picker(start, plan);
    }
}

}
