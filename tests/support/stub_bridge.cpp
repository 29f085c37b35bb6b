/*
 * Builds the JavaScript sources a page-script test injects: the stub native bridge with its answer
 * table spliced in, the configuration assignment, the full page-script list in injection order, a
 * console recorder and the bridge's refusal text.
 */
#include "stub_bridge.h"

#include "util/assets.h"

namespace vorn::test {

namespace {
// The early return leaves a page that already has a bridge untouched. defineProperty with no flags
// makes __VORN_NATIVE__ non-writable and non-configurable. JSON cloning snapshots the args at call
// time; undefined skips the clone, because JSON.parse cannot read it. Answers are looked up on
// each call, so a test may change window.__vornStubAnswers after load.
const char* kStubBridge = R"JS(
(() => {
  if (window.__VORN_NATIVE__) return;
  window.__vornStubCalls = [];
  window.__vornStubAnswers = __ANSWERS__;
  const clone = (value) => value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  const invoke = (command, args) => {
    window.__vornStubCalls.push({ command, args: clone(args) });
    const answer = window.__vornStubAnswers[command];
    if (!answer) return Promise.resolve(command === 'plugin:window|is_fullscreen' ? false : null);
    if (answer.pending) return new Promise(() => {});
    if ('error' in answer) return Promise.reject(answer.error);
    return Promise.resolve(answer.value);
  };
  const windowCommand = (name, value) => {
    const args = { label: 'vorn' };
    if (value !== undefined) args.value = value;
    return invoke('plugin:window|' + name, args);
  };
  const currentWindow = Object.freeze({
    close: () => windowCommand('close'),
    startDragging: () => windowCommand('start_dragging'),
    isFullscreen: () => windowCommand('is_fullscreen'),
    setFullscreen: (fullscreen) => windowCommand('set_fullscreen', fullscreen),
    toggleMaximize: () => windowCommand('toggle_maximize'),
    maximize: () => windowCommand('maximize'),
    minimize: () => windowCommand('minimize'),
    setResizable: (resizable) => windowCommand('set_resizable', resizable),
    theme: () => windowCommand('theme'),
  });
  Object.defineProperty(window, '__VORN_NATIVE__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      window: Object.freeze({ getCurrentWindow: () => currentWindow }),
      shell: Object.freeze({ open: (path, openWith) => invoke('plugin:shell|open', { path, with: openWith }) }),
    }),
  });
})();
)JS";
}

std::string stub_bridge_script(const std::string& answers_js) {
    std::string script = kStubBridge;
    // 11 is the length of "__ANSWERS__". The answers go in as raw JavaScript, so "{}" gives
    // window.__vornStubAnswers = {};.
    script.replace(script.find("__ANSWERS__"), 11, answers_js);
    return script;
}

std::string config_script(const std::string& config_json) { return "window.vornConfig = " + config_json + ";"; }

std::vector<UserScript> page_scripts(const std::string& config_json, const std::string& answers_js) {
    // The fixture adds scripts in list order, so the configuration is set first, and the stub
    // bridge comes before component.js and event.js in the main frame.
    return {
        {config_script(config_json), Frames::All},
        {std::string(assets::text("scripts/links.js")), Frames::All},
        {std::string(assets::text("scripts/signin.js")), Frames::All},
        {std::string(assets::text("scripts/frame_links.js")), Frames::All},
        {stub_bridge_script(answers_js), Frames::Top},
        {std::string(assets::text("scripts/component.js")), Frames::Top},
        {std::string(assets::text("scripts/event.js")), Frames::Top},
    };
}

std::string console_recorder_script() {
    // The original console method is still called, so lines also reach the normal console. The
    // trailing 0 makes the evaluation result a plain number rather than the last function
    // assigned.
    return R"JS(
window.consoleLines = [];
for (const level of ['log', 'warn', 'error']) {
  const original = console[level];
  console[level] = (...parts) => { consoleLines.push(level + ': ' + parts.map(String).join(' ')); original(...parts); };
}
0
)JS";
}

// Example: "plugin:shell|open" gives "Command plugin:shell|open not allowed by ACL".
std::string acl_refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

}
