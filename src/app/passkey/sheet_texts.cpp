/*
 * Fills a sheet text: the form's wording in the language, with the first "{}" replaced by the
 * relying party id.
 */
#include "app/passkey/sheet_texts.h"

namespace vorn::passkey {

std::string sheet_text(const common::ThreeForms& form, common::UiLanguage language, std::string_view rp_id) {
    std::string text = form.in(language);
    // A form without "{}" comes back unchanged.
    if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, rp_id);
    return text;
}

}
