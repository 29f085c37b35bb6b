// Evaluated by the web-process extension in the main frame when its window object is cleared,
// before any script of the document runs. Given (send, currentLabel), defines the internal page
// object. No pending call is kept here: each call hands the extension the function that settles
// it.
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
        let value;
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
