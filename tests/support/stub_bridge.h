#pragma once
#include <string>
#include <vector>

#include "web_fixture.h"

// A stand-in for the native bridge of the real program, for page-script tests.
namespace vorn::test {

// Defines window.__VORN_NATIVE__ with the real shape (core.invoke, window.getCurrentWindow() with
// the window commands under "plugin:window|...", shell.open as "plugin:shell|open"). Every call is
// recorded in window.__vornStubCalls as {command, args} (args JSON-cloned). Answers come from
// window.__vornStubAnswers[command], looked up per call:
//   {value: v}      resolves with v
//   {error: "text"} rejects with the plain text, as the real bridge does
//   {pending: true} never settles
//   missing         resolves null ("plugin:window|is_fullscreen" resolves false)
// `answers_js` is the initial answer table, a JavaScript object literal.
std::string stub_bridge_script(const std::string& answers_js = "{}");

// "window.vornConfig = <config_json>;"
std::string config_script(const std::string& config_json);

// The page scripts in the program's order, with the stub in place of the bridge: configuration
// and the link scripts (links.js, signin.js, frame_links.js) in every frame, then in the main frame
// the stub bridge, toast (component.js) and page behaviour (event.js).
std::vector<UserScript> page_scripts(const std::string& config_json = "{}", const std::string& answers_js = "{}");

// Records the page's console lines from now on in window.consoleLines as "level: text".
std::string console_recorder_script();

// The refusal text of the command bridge for a command the page's origin may not call.
std::string acl_refusal(const std::string& command);

}
