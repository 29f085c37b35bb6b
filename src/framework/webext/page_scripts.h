#pragma once

// Scripts the extension evaluates in a frame's global object when it is created.
namespace vorn::kiln::webext {

// Given (send, sendFeatures) returns [settle, setLabel]; defines the internal page object.
inline constexpr const char* internals_script = R"JS(
(function (send) {
  'use strict';
  const pending = new Map();
  let next = 0;
  const metadata = { currentWindow: { label: undefined }, currentWebview: { label: undefined } };
  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      let text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
      const id = ++next;
      pending.set(id, { resolve: resolve, reject: reject });
      send(id, String(cmd), text === undefined ? '{}' : text);
    });
  }
  function settle(id, ok, payload) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (!ok) { entry.reject(payload); return; }
    let value = null;
    try { value = JSON.parse(payload); } catch (e) { value = payload; }
    entry.resolve(value);
  }
  function setLabel(label) {
    metadata.currentWindow.label = label;
    metadata.currentWebview.label = label;
  }
  Object.defineProperty(window, '__KILN_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, metadata: metadata }),
    writable: false, enumerable: false, configurable: false
  });
  return [settle, setLabel];
})
)JS";

// Given sendFeatures, wraps window.open so that the UI process learns the page's window
// features before it is asked for the new view.
inline constexpr const char* window_open_script = R"JS(
(function (sendFeatures) {
  'use strict';
  const original = window.open;
  if (typeof original !== 'function') return;
  const wrapped = function open(url, target, features) {
    try { sendFeatures(features === undefined || features === null ? '' : String(features)); } catch (e) {}
    return original.apply(this, arguments);
  };
  Object.defineProperty(window, 'open', { value: wrapped, writable: true, enumerable: true, configurable: true });
})
)JS";

// Given post(name, text, id) returns settle(id, text); defines one object per channel name.
inline constexpr const char* channels_script = R"JS(
(function (post, names) {
  'use strict';
  const pending = new Map();
  let next = 0;
  const channels = {};
  names.forEach(function (name) {
    channels[name] = Object.freeze({
      postMessage: function (text) {
        return new Promise(function (resolve) {
          const id = ++next;
          pending.set(id, resolve);
          post(name, String(text), id);
        });
      }
    });
  });
  Object.defineProperty(window, '__KILN_CHANNELS__', {
    value: Object.freeze(channels), writable: false, enumerable: false, configurable: false
  });
  return function settle(id, text) {
    const resolve = pending.get(id);
    if (!resolve) return;
    pending.delete(id);
    resolve(text);
  };
})
)JS";

}
