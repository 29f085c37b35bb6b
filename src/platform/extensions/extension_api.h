#pragma once
#include <string>

#include "platform/extensions/controller.h"

// The extension API surface answered natively: runtime messaging and options page, tabs,
// windows, permissions and storage.local. Everything else is refused as not supported.
namespace vorn::platform::extensions {

// `text` is the page's JSON call: {"call": "tabs.query", "args": [...]}. The reply carries the
// result (a discarded JSON value when there is none) or the error message.
void handle_api_message(ExtensionController& controller, const Sender& sender, const std::string& text, Reply reply);

}
