// Evaluated by the web-process extension in every frame when its window object is cleared, before
// any script of the document runs. Given (setLeaving, sendFeatures, post, names), it sets up the
// frame's document in one pass and returns what the document is, [address, origin, guarded],
// address and origin read first, before the page can change anything:
// - setLeaving learns when the document starts to go away (pagehide, before any listener of the
//   page: these are the first listeners, at capture) and when it is shown again from the
//   back-forward cache; only the engine's own events count, never one a page dispatches;
// - window.open is wrapped so that the UI process learns the page's window features before it
//   is asked for the new view;
// - one object per channel name whose postMessage resolves with the reply text ('' when there
//   is none);
// - the document.domain setter of this realm does nothing: a document keeps the effective domain
//   of its own origin, so two subdomains of one site never reach each other's objects. Every
//   realm gets this before its first script, and the engine's setter is dropped, not kept, so
//   no page finds a copy of it (a fresh frame's included) however it calls it. Reading the
//   domain still gives the host. guarded is true once the setter is replaced.
(function (setLeaving, sendFeatures, post, names) {
  'use strict';
  let facts;
  try { facts = [String(document.URL), String(self.origin)]; } catch (e) { facts = ['', 'null']; }

  // The replacement is not configurable, so no page can swap it, and a second pass over the same
  // window object (see below) finds it in place: the engine's own attribute is configurable. What
  // the page did in that realm before the second pass must not stop the rest from being set up.
  function guardDomain() {
    const describe = Object.getOwnPropertyDescriptor;
    const domain = describe(Document.prototype, 'domain');
    if (!domain || typeof domain.get !== 'function') return false;
    if (!domain.configurable) return typeof domain.set === 'function';
    const guarded = { set domain(value) {} };
    Object.defineProperty(Document.prototype, 'domain', {
      get: domain.get, set: describe(guarded, 'domain').set, enumerable: domain.enumerable, configurable: false
    });
    return true;
  }
  let guarded = false;
  try { guarded = guardDomain(); } catch (e) {}
  facts.push(guarded);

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
