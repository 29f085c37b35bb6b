(function () {
  'use strict';
  if (window.__VORN_NATIVE__) return;

  function internals() {
    return window.__KILN_INTERNALS__;
  }

  function invoke(command, args, options) {
    const native = internals();
    if (!native || typeof native.invoke !== 'function') {
      return Promise.reject(new Error('[Vorn] native bridge unavailable'));
    }
    return native.invoke(command, args, options);
  }

  function currentLabel() {
    const native = internals();
    if (!native || !native.metadata || !native.metadata.currentWindow) return undefined;
    return native.metadata.currentWindow.label;
  }

  function windowCommand(command, value) {
    const args = { label: currentLabel() };
    if (value !== undefined) args.value = value;
    return invoke('plugin:window|' + command, args);
  }

  const currentWindow = Object.freeze({
    close: function () { return windowCommand('close'); },
    startDragging: function () { return windowCommand('start_dragging'); },
    isFullscreen: function () { return windowCommand('is_fullscreen'); },
    setFullscreen: function (fullscreen) { return windowCommand('set_fullscreen', fullscreen); },
    toggleMaximize: function () { return windowCommand('toggle_maximize'); },
    maximize: function () { return windowCommand('maximize'); },
    minimize: function () { return windowCommand('minimize'); },
    setResizable: function (resizable) { return windowCommand('set_resizable', resizable); },
    theme: function () { return windowCommand('theme'); }
  });

  const bridge = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    window: Object.freeze({ getCurrentWindow: function () { return currentWindow; } }),
    shell: Object.freeze({
      open: function (path, openWith) { return invoke('plugin:shell|open', { path: path, with: openWith }); }
    })
  });

  Object.defineProperty(window, '__VORN_NATIVE__', {
    value: bridge, writable: false, enumerable: false, configurable: false
  });
})();
