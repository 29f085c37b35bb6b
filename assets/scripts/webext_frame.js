// Evaluated by the web-process extension in every frame when its window object is cleared, before
// any script of the document runs. Given (setLeaving, sendFeatures, post, names, noteDomain), it
// sets up the frame's document in one pass and returns what the document is, [address, origin,
// watched], address and origin read first, before the page can change anything:
// - setLeaving learns when the document starts to go away (pagehide, before any listener of the
//   page: these are the first listeners, at capture) and when it is shown again from the
//   back-forward cache; only the engine's own events count, never one a page dispatches;
// - window.open is wrapped so that the UI process learns the page's window features before it
//   is asked for the new view;
// - one object per channel name whose postMessage resolves with the reply text ('' when there
//   is none);
// - the document.domain setter of this realm tells noteDomain which document it is used on
//   before it runs, and runs only once noteDomain has recorded it; watched is true once the
//   setter is replaced. Every realm gets this before its first script, so a page finds no
//   other copy of the engine's setter (a fresh frame's included), and however it is called
//   (Reflect, call, a kept descriptor) the record is made in the extension, out of the page's
//   reach. The value is never looked at: any use counts.
(function (setLeaving, sendFeatures, post, names, noteDomain) {
  'use strict';
  let facts;
  try { facts = [String(document.URL), String(self.origin)]; } catch (e) { facts = ['', 'null']; }

  function watchDomain() {
    const apply = Reflect.apply;
    const describe = Object.getOwnPropertyDescriptor;
    const view = describe(Document.prototype, 'defaultView');
    const domain = describe(Document.prototype, 'domain');
    if (!view || typeof view.get !== 'function' || !domain || typeof domain.set !== 'function') return false;
    const viewOf = view.get;
    const setDomain = domain.set;
    const TypeErrorCtor = TypeError;
    const watched = {
      set domain(value) {
        // Asking for the window makes the frame known to the extension if no script of its own
        // ever ran; a document that is not shown in any frame is left as it is.
        apply(viewOf, this, []);
        if (noteDomain(this) !== true) throw new TypeErrorCtor('document.domain cannot be set here');
        apply(setDomain, this, [value]);
      }
    };
    Object.defineProperty(Document.prototype, 'domain', {
      get: domain.get, set: describe(watched, 'domain').set, enumerable: domain.enumerable, configurable: true
    });
    return true;
  }
  facts.push(watchDomain());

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

  // The engine may clear a window object twice (a frame's initial about:blank window kept for its
  // first document): the channels made the first time stay.
  if (names.length > 0 && !Object.getOwnPropertyDescriptor(window, '__KILN_CHANNELS__')) {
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
