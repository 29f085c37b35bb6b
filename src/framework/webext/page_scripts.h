#pragma once

// Scripts the extension evaluates in a frame's global object when its window object is
// cleared, before any script of the document runs. None keeps a pending call of its own: each
// call hands the extension the function that settles it.
namespace vorn::kiln::webext {

// Given (send, currentLabel), defines the internal page object.
inline constexpr const char* internals_script = R"JS(
(function (send, currentLabel) {
  'use strict';
  const current = Object.freeze({ get label() { return currentLabel(); } });
  const metadata = Object.freeze({ currentWindow: current, currentWebview: current });
  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      let text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
      send(String(cmd), text === undefined ? '{}' : text, function (ok, payload) {
        if (!ok) { reject(payload); return; }
        let value = null;
        try { value = JSON.parse(payload); } catch (e) { value = payload; }
        resolve(value);
      });
    });
  }
  Object.defineProperty(window, '__KILN_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, metadata: metadata }),
    writable: false, enumerable: false, configurable: false
  });
})
)JS";

// Given (setLeaving, sendFeatures, post, names), sets up every frame's document in one pass and
// returns what the document is, [address, origin], read first, before the page can change
// anything:
// - setLeaving learns when the document starts to go away (pagehide, before any listener of the
//   page: these are the first listeners, at capture) and when it is shown again from the
//   back-forward cache; only the engine's own events count, never one a page dispatches;
// - window.open is wrapped so that the UI process learns the page's window features before it
//   is asked for the new view;
// - one object per channel name whose postMessage resolves with the reply text ('' when there
//   is none).
inline constexpr const char* frame_script = R"JS(
(function (setLeaving, sendFeatures, post, names) {
  'use strict';
  let facts;
  try { facts = [String(document.URL), String(self.origin)]; } catch (e) { facts = ['', 'null']; }

  addEventListener('pagehide', function (event) { if (event.isTrusted) setLeaving(true); }, true);
  addEventListener('pageshow', function (event) { if (event.isTrusted) setLeaving(false); }, true);

  const original = window.open;
  if (typeof original === 'function') {
    const wrapped = function open(url, target, features) {
      try { sendFeatures(features === undefined || features === null ? '' : String(features)); } catch (e) {}
      return original.apply(this, arguments);
    };
    Object.defineProperty(window, 'open', { value: wrapped, writable: true, enumerable: true, configurable: true });
  }

  if (names.length > 0) {
    const channels = {};
    names.forEach(function (name) {
      channels[name] = Object.freeze({
        postMessage: function (text) {
          return new Promise(function (resolve) {
            post(name, String(text), function (ok, reply) { resolve(ok ? reply : ''); });
          });
        }
      });
    });
    Object.defineProperty(window, '__KILN_CHANNELS__', {
      value: Object.freeze(channels), writable: false, enumerable: false, configurable: false
    });
  }
  return facts;
})
)JS";

// Evaluated in the extension's private script world: [address, origin, own domain], where own
// domain is false once the document has set document.domain to anything but its host.
inline constexpr const char* facts_script = R"JS(
(function () {
  'use strict';
  try {
    const origin = String(self.origin);
    const host = origin === 'null' ? null : new URL(origin).hostname;
    return [String(document.URL), origin, host !== null && String(document.domain) === host];
  } catch (e) {
    return ['', 'null', false];
  }
})()
)JS";

}
