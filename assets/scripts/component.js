// In-page toast: short status messages of the native side, shown bottom right.
// The native side calls vornToast("message") or vornToast("message", "command"); a click on a
// toast with a command runs that command without arguments.
(function () {
  'use strict';
  if (window.__vornToastInstalled) return;
  window.__vornToastInstalled = true;

  const TOAST_STYLE =
    'max-width:60%;min-width: 80px;padding:0 12px;height: 32px;color: rgb(255, 255, 255);' +
    'line-height: 32px;text-align: center;border-radius: 8px;position: fixed; bottom:24px;' +
    'right: 28px;z-index: 999999;background: rgba(0, 0, 0,.8);font-size: 13px;';
  const SHOW_MS = 3000;
  const SHOW_WITH_ACTION_MS = 6000;
  const FADE_MS = 500;

  function runCommand(command) {
    const native = window.__VORN_NATIVE__;
    const core = native && native.core;
    if (!core || typeof core.invoke !== 'function') return;
    try {
      Promise.resolve(core.invoke(command, {})).catch(function () {});
    } catch (error) {
      // a failing command is ignored
    }
  }

  function vornToast(msg, action) {
    const toast = document.createElement('div');
    toast.innerHTML = msg;
    toast.style.cssText = TOAST_STYLE;
    if (action) {
      toast.style.cursor = 'pointer';
      toast.addEventListener('click', function () {
        runCommand(action);
      });
    }
    document.body.appendChild(toast);
    setTimeout(function () {
      toast.style.transition = 'transform 0.5s ease-in, opacity 0.5s ease-in';
      toast.style.opacity = '0';
      setTimeout(function () {
        if (toast.parentNode) toast.parentNode.removeChild(toast);
      }, FADE_MS);
    }, action ? SHOW_WITH_ACTION_MS : SHOW_MS);
  }

  document.addEventListener('DOMContentLoaded', function () {
    try {
      window.vornToast = vornToast;
    } catch (error) {
      // a page that made the name read-only keeps it
      console.log('[Vorn] Toast unavailable:', error);
    }
  });
})();
