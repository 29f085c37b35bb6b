// Paints the transparent title bar with the colour along the page's top edge, so that the bar
// reads as part of the page.
(function () {
  if (window.__vornTitleBarColorInstalled) return;
  window.__vornTitleBarColorInstalled = true;

  var SAMPLE_POINTS = [0.25, 0.5, 0.75];
  var MIN_ALPHA = 128;
  var UPDATE_DELAY_MS = 150;
  var POLL_MS = 1500;
  var WATCHED_ATTRIBUTES = ['class', 'style', 'data-theme'];

  var lastSent = '';
  var pendingTimer = null;
  var warned = false;
  var pixel = null;

  function pixelContext() {
    if (!pixel) {
      var canvas = document.createElement('canvas');
      canvas.width = 1;
      canvas.height = 1;
      pixel = canvas.getContext('2d', { willReadFrequently: true });
    }
    return pixel;
  }

  // Lets the engine resolve any colour syntax it knows into sRGB bytes.
  function colorOf(value) {
    if (!value || value === 'transparent') return null;
    var context = pixelContext();
    if (!context) return null;
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = 'rgba(0, 0, 0, 0)';
    context.fillStyle = value;
    context.fillRect(0, 0, 1, 1);
    var data = context.getImageData(0, 0, 1, 1).data;
    if (data[3] < MIN_ALPHA) return null;
    return { red: data[0], green: data[1], blue: data[2] };
  }

  function textOf(color) {
    return color ? color.red + ',' + color.green + ',' + color.blue : '';
  }

  function backgroundAt(x) {
    for (var element = document.elementFromPoint(x, 0); element; element = element.parentElement) {
      var color = colorOf(getComputedStyle(element).backgroundColor);
      if (color) return color;
    }
    return null;
  }

  function pageTopColor() {
    var width = window.innerWidth;
    if (!width) return null;
    var samples = SAMPLE_POINTS.map(function (point) {
      return backgroundAt(Math.floor(width * point));
    });
    for (var i = 0; i < samples.length; i++) {
      if (!samples[i]) continue;
      for (var j = i + 1; j < samples.length; j++) {
        if (textOf(samples[j]) === textOf(samples[i])) return samples[i];
      }
    }
    return samples[1];
  }

  function themeColor() {
    var metas = document.querySelectorAll('meta[name="theme-color"]');
    for (var i = 0; i < metas.length; i++) {
      var media = metas[i].getAttribute('media');
      if (media !== null && !window.matchMedia(media).matches) continue;
      var color = colorOf(metas[i].getAttribute('content'));
      if (color) return color;
    }
    return null;
  }

  function send(color) {
    var native = window.__VORN_NATIVE__;
    var core = native && native.core;
    if (!core || typeof core.invoke !== 'function') return;
    // Marked as sent before the answer: a refused colour is not asked again.
    lastSent = textOf(color);
    var complain = function (error) {
      if (warned) return;
      warned = true;
      console.warn('[Vorn] Failed to color the title bar:', error);
    };
    try {
      Promise.resolve(core.invoke('set_title_bar_color', color)).catch(complain);
    } catch (error) {
      complain(error);
    }
  }

  function update() {
    pendingTimer = null;
    try {
      var color = pageTopColor() || themeColor();
      if (!color || textOf(color) === lastSent) return;
      send(color);
    } catch (error) {
      console.log('[Vorn] Failed to sample the title bar colour:', error);
    }
  }

  function schedule() {
    if (pendingTimer) return;
    pendingTimer = setTimeout(update, UPDATE_DELAY_MS);
  }

  function start() {
    update();
    if (typeof MutationObserver === 'function') {
      var observer = new MutationObserver(schedule);
      var options = { attributes: true, attributeFilter: WATCHED_ATTRIBUTES };
      observer.observe(document.documentElement, options);
      if (document.body) observer.observe(document.body, options);
    }
    window.addEventListener('load', schedule);
    window.addEventListener('resize', schedule);
    if (typeof window.matchMedia === 'function') {
      var query = window.matchMedia('(prefers-color-scheme: dark)');
      if (typeof query.addEventListener === 'function') query.addEventListener('change', schedule);
      else if (typeof query.addListener === 'function') query.addListener(schedule);
    }
    // For pages that repaint their header without touching the watched elements.
    setInterval(schedule, POLL_MS);
  }

  function startOnce() {
    try {
      start();
    } catch (error) {
      console.log('[Vorn] Title bar colour script failed to start:', error);
    }
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startOnce, { once: true });
  else startOnce();
})();
