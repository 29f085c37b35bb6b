/*
 * Checks a password against a PAM service stack. run_pam_stack gives PAM a conversation function
 * that answers prompts from a Conversation holding the password and the user name. It opens a
 * PamSession and runs pam_authenticate and then pam_acct_mgmt, sorting the outcome into accepted,
 * refused or unable to tell. PamSession owns the handle and ends it with the status of the last
 * step. current_user_name looks up the running user's name.
 */
#include "platform/pam/pam_stack.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorn::platform::pam {
namespace {

struct Conversation {
    std::string_view password;
    std::string_view user;
};

// malloc is used because PAM releases responses with free; a null result makes converse answer
// PAM_BUF_ERR.
char* duplicate(std::string_view text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void free_responses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (!responses[i].resp) continue;
        // Each answer is wiped before it is freed, so the password does not linger in freed
        // memory.
        explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
        std::free(responses[i].resp);
    }
    std::free(responses);
}

// Answers hidden prompts with the password and visible ones with the user name; messages
// need no answer. PAM frees what this allocates.
int converse(int count, const pam_message** messages, pam_response** out, void* data) {
    if (count <= 0 || !out) return PAM_CONV_ERR;
    const auto* conversation = static_cast<const Conversation*>(data);
    // calloc zeroes every resp, so entries for messages stay null and free_responses can skip them
    // on any early exit.
    auto* responses = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!responses) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: responses[i].resp = duplicate(conversation->password); break;
        case PAM_PROMPT_ECHO_ON: responses[i].resp = duplicate(conversation->user); break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO: continue;
        // An unknown style ends the whole conversation, freeing the answers already made.
        default: free_responses(responses, count); return PAM_CONV_ERR;
        }
        if (!responses[i].resp) {
            free_responses(responses, count);
            return PAM_BUF_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

class PamSession {
public:
    PamSession(const std::string& service, const std::optional<std::string>& config_dir, const std::string& user,
               const pam_conv* conversation) {
        const char* folder = config_dir ? config_dir->c_str() : nullptr;
        // status_ keeps the start result for started(); a config_dir of none passes null, the
        // system's configuration.
        status_ = pam_start_confdir(service.c_str(), user.c_str(), conversation, folder, &handle_);
    }
    ~PamSession() {
        // pam_end gets the status of the last step run, so the modules learn how the transaction
        // ended.
        if (handle_) pam_end(handle_, status_);
    }
    PamSession(const PamSession&) = delete;
    PamSession& operator=(const PamSession&) = delete;

    bool started() const { return handle_ && status_ == PAM_SUCCESS; }
    // PAM_DISALLOW_NULL_AUTHTOK has the stack refuse an empty password; the result is kept in
    // status_ for the destructor.
    int run(int (*step)(pam_handle_t*, int)) { return status_ = step(handle_, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK); }
    std::string describe(int status) const { return pam_strerror(handle_, status); }

private:
    pam_handle_t* handle_ = nullptr;
    int status_ = PAM_SUCCESS;
};

// The answers by which a stack says no to this user; any other failure means it could not tell.
bool refuses(int status) {
    switch (status) {
    case PAM_AUTH_ERR:
    case PAM_MAXTRIES:
    case PAM_PERM_DENIED:
    case PAM_ACCT_EXPIRED: return true;
    default: return false;
    }
}

}

Result<bool> run_pam_stack(const std::string& service, const std::optional<std::string>& config_dir,
                           const std::string& user, std::string_view password) {
    Conversation conversation{password, user};
    pam_conv conv{converse, &conversation};
    PamSession session(service, config_dir, user, &conv);
    if (!session.started()) return Err{"the PAM service " + service + " could not start"};
    auto failed = [&](int status) -> Result<bool> {
        if (refuses(status)) return false;
        return Err{"the PAM service " + service + " could not check the password: " + session.describe(status)};
    };
    // Account checks run only after the password is accepted.
    if (int status = session.run(pam_authenticate); status != PAM_SUCCESS) return failed(status);
    // An expired password is still the right one; changing it is the system's business.
    int account = session.run(pam_acct_mgmt);
    // PAM_NEW_AUTHTOK_REQD counts as accepted; any other failure goes through refuses.
    if (account != PAM_SUCCESS && account != PAM_NEW_AUTHTOK_REQD) return failed(account);
    return true;
}

std::string current_user_name() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the limit is indeterminate; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A lookup error and a missing entry for the uid both give an empty name.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->pw_name;
}

}
