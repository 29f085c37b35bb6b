#pragma once

// Message names and shapes shared by the UI process and the web-process extension.
namespace vorn::kiln::protocol {

// web -> UI, a page's command call: (command, JSON arguments, caller); reply (ok, JSON result or error text)
inline constexpr const char* invoke = "kiln:invoke";
// web -> UI, a message on a reply channel: (channel name, text, caller); reply (ok, reply text)
inline constexpr const char* channel = "kiln:channel";
// The caller is (document address, security origin, main frame, current): the address and the
// serialized origin ("null" when opaque) are recorded when the document's script world is created
// (and again when the engine puts a new document into that world); current says whether the call
// may speak for the document its frame shows: made in that document's realm, the document not
// leaving.
inline constexpr const char* call_type = "(ss(ssbb))";
inline constexpr const char* reply_type = "(bs)";

// web -> UI, parameter (features text of a window.open call); no reply
inline constexpr const char* window_features = "kiln:window-features";
// web -> UI when a page is created, no parameters; reply (label)
inline constexpr const char* hello = "kiln:hello";
// UI -> web, parameter (label)
inline constexpr const char* label = "kiln:label";

}
