// Tells the native side when the page declares itself dark or light, so that the window's
// title bar and controls match it.
(function () {
  'use strict';
  if (window.__vornThemeInstalled) return;
  window.__vornThemeInstalled = true;

  const FIRST_CHECK_MS = 500;
  const CHANGE_SETTLE_MS = 200;
  const WATCHED_ATTRIBUTES = ['class', 'data-theme', 'style'];

  function declares(element, mode) {
    if (!element) return false;
    if (element.classList && element.classList.contains(mode)) return true;
    return element.getAttribute('data-theme') === mode;
  }

  function pageMode() {
    const root = document.documentElement;
    const modes = ['dark', 'light'];
    for (let i = 0; i < modes.length; i++) {
      const mode = modes[i];
      if (declares(root, mode) || declares(document.body, mode)) return mode;
      if (root && root.style && root.style.getPropertyValue('color-scheme') === mode) return mode;
    }
    return null;
  }

  function check() {
    try {
      const mode = pageMode();
      const native = window.__VORN_NATIVE__;
      const core = native && native.core;
      if (!mode || !core || typeof core.invoke !== 'function') return;
      Promise.resolve(core.invoke('update_theme_mode', { mode: mode })).catch(function (error) {
        console.log('[Vorn] Failed to update the theme mode:', error);
      });
    } catch (error) {
      console.log('[Vorn] Failed to update the theme mode:', error);
    }
  }

  let settleTimer = null;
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
      const observer = new MutationObserver(checkWhenSettled);
      watch(document.documentElement, observer);
      watch(document.body, observer);
    }
    if (typeof window.matchMedia === 'function') {
      const query = window.matchMedia('(prefers-color-scheme: dark)');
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
