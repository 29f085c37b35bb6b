// Element fullscreen for pages where the engine offers none: the standard fullscreen functions,
// carried out with the native window's fullscreen and a style that stretches the element over
// the window. Where the engine has its own, this script stays out of the way.
(function () {
  'use strict';
  if (window.__VORN_FULLSCREEN_POLYFILL__) return;
  if (document.fullscreenEnabled === true || document.webkitFullscreenEnabled === true) return;
  window.__VORN_FULLSCREEN_POLYFILL__ = true;
  // Taken now, before any script of the page: a page's own function of that name changes nothing.
  const injectStyle = typeof window.__VORN_INJECT_STYLE__ === 'function' ? window.__VORN_INJECT_STYLE__ : null;

  const RETRY_MS = 100;
  const MONITOR_MS = 500;
  const STYLE_ID = 'vorn-fullscreen-style';
  const ACTIVE_CLASS = 'vorn-fullscreen-active';
  const ELEMENT_CLASS = 'vorn-fullscreen-element';
  const SAVED_STYLES = ['position', 'top', 'left', 'width', 'height', 'maxWidth', 'maxHeight', 'margin', 'padding',
    'zIndex', 'background', 'objectFit'];
  const FULLSCREEN_CSS =
    'body.' + ACTIVE_CLASS + ' { overflow: hidden !important; }\n' +
    '.' + ELEMENT_CLASS + ' { position: fixed !important; top: 0 !important; left: 0 !important;' +
    ' width: 100vw !important; height: 100vh !important; max-width: 100vw !important; max-height: 100vh !important;' +
    ' margin: 0 !important; padding: 0 !important; z-index: 2147483647 !important; background: black !important;' +
    ' object-fit: contain !important; }\n' +
    '.' + ELEMENT_CLASS + ':not(html):not(body) video { width: 100% !important; height: 100% !important;' +
    ' object-fit: contain !important; }';

  let state = null;  // {element, styles, moved, parent, next, monitor, keepWindow}

  function currentWindow() {
    const native = window.__VORN_NATIVE__;
    const windows = native && native.window;
    return windows && typeof windows.getCurrentWindow === 'function' ? windows.getCurrentWindow() : null;
  }

  function dispatchChange(element) {
    ['fullscreenchange', 'webkitfullscreenchange'].forEach(function (type) {
      document.dispatchEvent(new Event(type, { bubbles: true }));
      if (element) element.dispatchEvent(new Event(type, { bubbles: true }));
    });
  }

  function installStyle() {
    if (document.getElementById(STYLE_ID)) return;
    if (injectStyle) {
      injectStyle(FULLSCREEN_CSS, STYLE_ID);
      return;
    }
    const style = document.createElement('style');
    style.id = STYLE_ID;
    style.textContent = FULLSCREEN_CSS;
    document.head.appendChild(style);
  }

  function record(element) {
    const body = document.body;
    const stays = element === document.documentElement || element === body || element.parentNode === body;
    const styles = {};
    SAVED_STYLES.forEach(function (name) {
      styles[name] = element.style[name];
    });
    return {
      element: element,
      styles: styles,
      moved: !stays,
      parent: stays ? null : element.parentNode,
      next: stays ? null : element.nextSibling,
      monitor: null,
      keepWindow: false,
    };
  }

  function restore(recorded) {
    const element = recorded.element;
    element.classList.remove(ELEMENT_CLASS);
    if (document.body) document.body.classList.remove(ACTIVE_CLASS);
    SAVED_STYLES.forEach(function (name) {
      element.style[name] = recorded.styles[name];
    });
    if (!recorded.moved) return;
    const parent = recorded.parent;
    const next = recorded.next;
    if (parent && next && next.parentNode === parent) parent.insertBefore(element, next);
    else if (parent && document.contains(parent)) parent.appendChild(element);
  }

  function stopMonitor() {
    if (state && state.monitor) clearInterval(state.monitor);
  }

  // The user may leave through the window itself.
  function startMonitor() {
    state.monitor = setInterval(function () {
      const win = currentWindow();
      if (!win || !state) return;
      Promise.resolve()
        .then(function () {
          return win.isFullscreen();
        })
        .then(function (fullscreen) {
          if (!fullscreen && state) return leave();
        })
        .catch(function () {});
    }, MONITOR_MS);
  }

  // Whether the window was fullscreen before any element: the user's own fullscreen then
  // outlives the element's.
  function windowAlreadyFullscreen(win) {
    if (state) return Promise.resolve(state.keepWindow);
    return Promise.resolve()
      .then(function () {
        return win.isFullscreen();
      })
      .then(
        function (fullscreen) {
          return fullscreen === true;
        },
        function () {
          return false;
        }
      );
  }

  function enter(element) {
    const win = currentWindow();
    if (!win) return Promise.reject(new TypeError('[Vorn] native bridge unavailable'));
    let keepWindow = false;
    return windowAlreadyFullscreen(win)
      .then(function (already) {
        keepWindow = already;
        return win.setFullscreen(true);
      })
      .then(function () {
        if (state && state.element === element) return;
        // Only one element fills the window: an earlier one goes back first.
        if (state) {
          stopMonitor();
          restore(state);
        }
        state = record(element);
        state.keepWindow = keepWindow;
        element.classList.add(ELEMENT_CLASS);
        document.body.classList.add(ACTIVE_CLASS);
        if (state.moved) document.body.appendChild(element);
        startMonitor();
        dispatchChange(element);
      });
  }

  function leave() {
    if (!state) return Promise.resolve();
    stopMonitor();
    const recorded = state;
    state = null;
    restore(recorded);
    const win = currentWindow();
    return Promise.resolve()
      .then(function () {
        return win && !recorded.keepWindow && win.setFullscreen(false);
      })
      .then(function () {
        dispatchChange(recorded.element);
      });
  }

  function define(target, name, descriptor) {
    descriptor.configurable = true;
    try {
      Object.defineProperty(target, name, descriptor);
    } catch (error) {
      console.log('[Vorn] Failed to define ' + name + ':', error);
    }
  }

  function fullscreenElement() {
    return state ? state.element : null;
  }

  function requestFullscreen() {
    // Called without an element (detached from one), there is nothing to fill the window with.
    if (!(this instanceof Element)) return Promise.reject(new TypeError('[Vorn] requestFullscreen needs an element'));
    return enter(this);
  }

  function exitFullscreen() {
    return leave();
  }

  function setUp() {
    installStyle();
    ['fullscreenEnabled', 'webkitFullscreenEnabled'].forEach(function (name) {
      define(document, name, { get: function () { return true; } });
    });
    ['fullscreenElement', 'webkitFullscreenElement', 'webkitCurrentFullScreenElement'].forEach(function (name) {
      define(document, name, { get: fullscreenElement });
    });
    ['requestFullscreen', 'webkitRequestFullscreen', 'webkitRequestFullScreen'].forEach(function (name) {
      define(Element.prototype, name, { value: requestFullscreen, writable: true });
    });
    ['exitFullscreen', 'webkitExitFullscreen', 'webkitCancelFullScreen'].forEach(function (name) {
      define(document, name, { value: exitFullscreen, writable: true });
    });
    document.addEventListener(
      'keydown',
      function (event) {
        if (event.key === 'Escape' && state) leave();
      },
      true
    );
  }

  function trySetUp() {
    if (!currentWindow() || !document.head) {
      setTimeout(trySetUp, RETRY_MS);
      return;
    }
    try {
      setUp();
    } catch (error) {
      console.log('[Vorn] Fullscreen support failed to start:', error);
    }
  }

  trySetUp();
})();
