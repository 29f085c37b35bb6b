// Tells the native side when the page declares itself dark or light, so that the window's
// title bar and controls match it.
(function () {
  if (window.__vornThemeInstalled) return;
  window.__vornThemeInstalled = true;

  var FIRST_CHECK_MS = 500;
  var CHANGE_SETTLE_MS = 200;
  var WATCHED_ATTRIBUTES = ['class', 'data-theme', 'style'];

  function declares(element, mode) {
    if (!element) return false;
    if (element.classList && element.classList.contains(mode)) return true;
    return element.getAttribute('data-theme') === mode;
  }

  function pageMode() {
    var root = document.documentElement;
    var modes = ['dark', 'light'];
    for (var i = 0; i < modes.length; i++) {
      var mode = modes[i];
      if (declares(root, mode) || declares(document.body, mode)) return mode;
      if (root && root.style && root.style.getPropertyValue('color-scheme') === mode) return mode;
    }
    return null;
  }

  function check() {
    try {
      var mode = pageMode();
      var native = window.__VORN_NATIVE__;
      var core = native && native.core;
      if (!mode || !core || typeof core.invoke !== 'function') return;
      Promise.resolve(core.invoke('update_theme_mode', { mode: mode })).catch(function (error) {
        console.log('[Vorn] Failed to update the theme mode:', error);
      });
    } catch (error) {
      console.log('[Vorn] Failed to update the theme mode:', error);
    }
  }

  var settleTimer = null;
  function checkWhenSettled() {
    if (settleTimer) clearTimeout(settleTimer);
    settleTimer = setTimeout(function () {
      settleTimer = null;
      check();
    }, CHANGE_SETTLE_MS);
  }

  function watch(element, observer) {
    if (element) observer.observe(element, { attributes: true, attributeFilter: WATCHED_ATTRIBUTES });
  }

  function start() {
    setTimeout(check, FIRST_CHECK_MS);
    if (typeof MutationObserver === 'function') {
      var observer = new MutationObserver(checkWhenSettled);
      watch(document.documentElement, observer);
      watch(document.body, observer);
    }
    if (typeof window.matchMedia === 'function') {
      var query = window.matchMedia('(prefers-color-scheme: dark)');
      if (typeof query.addEventListener === 'function') query.addEventListener('change', check);
      else if (typeof query.addListener === 'function') query.addListener(check);
    }
  }

  document.addEventListener('DOMContentLoaded', function () {
    try {
      start();
    } catch (error) {
      console.log('[Vorn] Theme script failed to start:', error);
    }
  });
})();
