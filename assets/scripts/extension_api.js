// The extension API of one extension, in its content-script world or on its own pages. The
// native side appends the call with the extension's facts: (info).
(function (info) {
  'use strict';
  if (globalThis.__vornExtensionApi) return;

  // A content script whose entry does not apply here stops at its first statement with the error
  // this makes (content_script_guard.js). The engine reports the stop as an error event of the
  // window, which every world's listeners share: this listener, placed at the document's start
  // before any script of the page, takes it off before the page's own listeners and handler.
  let stopping = null;
  Object.defineProperty(globalThis, '__vornStopContentScript', {
    value() {
      stopping = new Error('[Vorn] This content script does not apply to this page');
      setTimeout(() => { stopping = null; }, 0);
      return stopping;
    },
  });
  window.addEventListener('error', (event) => {
    if (!stopping) return;
    stopping = null;
    event.stopImmediatePropagation();
    event.preventDefault();
  }, true);
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[info.handler];

  function toError(reason) {
    if (reason instanceof Error) return reason;
    return new Error(typeof reason === 'string' ? reason : String(reason && reason.message || reason));
  }

  function call(name, args) {
    if (!handler) return Promise.reject(new Error('[Vorn] The extension API is not available here'));
    return handler.postMessage(JSON.stringify({ call: name, args: args })).then((text) => {
      const answer = JSON.parse(text);
      return answer.value;
    }, (reason) => { throw toError(reason); });
  }

  const runtime = { lastError: undefined };

  // A trailing callback is served as well as the returned promise.
  function method(name, shape) {
    return function (...args) {
      let callback = null;
      if (args.length && typeof args[args.length - 1] === 'function') callback = args.pop();
      const promise = call(name, shape ? shape(args) : args);
      if (!callback) return promise;
      promise.then((value) => { callback(value); }, (error) => {
        runtime.lastError = { message: error.message };
        try { callback(); } finally { runtime.lastError = undefined; }
      });
      return undefined;
    };
  }

  function event() {
    const listeners = [];
    return {
      addListener(fn) { if (typeof fn === 'function' && !listeners.includes(fn)) listeners.push(fn); },
      removeListener(fn) { const at = listeners.indexOf(fn); if (at >= 0) listeners.splice(at, 1); },
      hasListener(fn) { return listeners.includes(fn); },
      hasListeners() { return listeners.length > 0; },
      listeners,
    };
  }

  const onMessage = event();
  const reasonOf = (error) => String(error instanceof Error ? error.message : error);
  // An answer as the native side reads it: {value}, {} for none, or {error} for a failure.
  function answerText(settled) {
    if (settled.error !== undefined) return JSON.stringify({ error: settled.error });
    const value = settled.value;
    if (typeof value === 'function' || typeof value === 'symbol' || typeof value === 'bigint') {
      return JSON.stringify({ error: 'The answer cannot be sent: a ' + typeof value + ' is not a message' });
    }
    try {
      return JSON.stringify(value === undefined ? {} : { value: value });
    } catch (error) {
      return JSON.stringify({ error: 'The answer cannot be sent: ' + reasonOf(error) });
    }
  }
  // Runs the listeners of a runtime message; the first answer or failure, in listener order,
  // wins. Answers a JSON text.
  globalThis.__vornExtensionDispatch = async function (messageText, senderText) {
    const message = JSON.parse(messageText);
    const sender = JSON.parse(senderText);
    const answers = [];
    for (const listener of onMessage.listeners.slice()) {
      let respond;
      const responded = new Promise((resolve) => { respond = resolve; });
      let result;
      try {
        result = listener(message, sender, (value) => respond({ value: value }));
      } catch (error) {
        console.error('[Vorn] runtime.onMessage listener failed:', error);
        answers.push(Promise.resolve({ error: reasonOf(error) }));
        continue;
      }
      if (result && typeof result.then === 'function') {
        answers.push(Promise.resolve(result).then((value) => (value === undefined ? null : { value: value }),
          (error) => ({ error: reasonOf(error) })));
      } else if (result === true) {
        answers.push(responded);
      } else {
        answers.push(Promise.race([responded, Promise.resolve(null)]));
      }
    }
    for (const answer of answers) {
      const settled = await answer;
      if (settled) return answerText(settled);
    }
    return '{}';
  };

  function substitute(entry, substitutions) {
    let text = String(entry.message);
    const values = substitutions === undefined || substitutions === null ? [] : (Array.isArray(substitutions) ? substitutions : [substitutions]).map(String);
    const placeholders = entry.placeholders || {};
    text = text.replace(/\$([A-Za-z0-9_@]+)\$/g, (whole, name) => {
      const key = Object.keys(placeholders).find((k) => k.toLowerCase() === name.toLowerCase());
      const placeholder = key ? placeholders[key] : null;
      return key ? String((placeholder && placeholder.content) || '') : whole;
    });
    return text.replace(/\$(\$|[1-9])/g, (whole, digit) => (digit === '$' ? '$' : (values[digit - 1] || '')));
  }

  const i18n = {
    getMessage(name, substitutions) {
      const key = String(name).toLowerCase();
      if (key === '@@extension_id') return info.id;
      if (key === '@@ui_locale') return info.uiLocale;
      const entry = info.messages[key];
      return entry && typeof entry.message === 'string' ? substitute(entry, substitutions) : '';
    },
    getUILanguage() { return info.uiLocale.replace('_', '-'); },
  };

  Object.assign(runtime, {
    id: info.id,
    getURL(path) { return info.baseURL + String(path).replace(/^\/+/, ''); },
    getManifest() { return JSON.parse(JSON.stringify(info.manifest)); },
    // (message), (message, options) or (extensionId, message[, options]).
    sendMessage: method('runtime.sendMessage', (args) => {
      if (args.length >= 2 && (typeof args[0] === 'string' || args[0] === null || args[0] === undefined) &&
          !(args.length === 2 && typeof args[1] === 'object' && args[1] !== null && !Array.isArray(args[1]) && typeof args[0] !== 'string')) {
        return [args[1], args[0] === undefined ? null : args[0]];
      }
      return [args[0]];
    }),
    openOptionsPage: method('runtime.openOptionsPage'),
    onMessage,
  });

  const storageArea = {
    get: method('storage.local.get', (args) => [args.length ? args[0] : null]),
    set: method('storage.local.set'),
    remove: method('storage.local.remove'),
    clear: method('storage.local.clear'),
  };

  const api = {
    runtime,
    i18n,
    tabs: { query: method('tabs.query'), get: method('tabs.get'), create: method('tabs.create') },
    windows: {
      getAll: method('windows.getAll'),
      getCurrent: method('windows.getCurrent'),
      getLastFocused: method('windows.getLastFocused'),
    },
    permissions: {
      request: method('permissions.request'),
      contains: method('permissions.contains'),
      getAll: method('permissions.getAll'),
    },
    storage: { local: storageArea },
  };

  // Only the surface above exists: anything else reads as undefined, so that feature detection
  // takes the branch for a missing API.
  const exposed = api;
  Object.defineProperty(globalThis, '__vornExtensionApi', { value: true });
  Object.defineProperty(globalThis, 'chrome', { value: exposed, configurable: true, writable: true });
  Object.defineProperty(globalThis, 'browser', { value: exposed, configurable: true, writable: true });
})
