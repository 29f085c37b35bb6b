// Paints the transparent title bar with the colour along the page's top edge, so that the bar
// reads as part of the page.
(function () {
  'use strict';
  if (window.__vornTitleBarColorInstalled) return;
  window.__vornTitleBarColorInstalled = true;

  const SAMPLE_POINTS = [0.25, 0.5, 0.75];
  const MIN_ALPHA = 128;
  const UPDATE_DELAY_MS = 150;
  const POLL_MS = 1500;
  const WATCHED_ATTRIBUTES = ['class', 'style', 'data-theme'];

  let lastSent = '';
  let pendingTimer = null;
  let warned = false;
  let pixel = null;

  function pixelContext() {
    if (!pixel) {
      const canvas = document.createElement('canvas');
      canvas.width = 1;
      canvas.height = 1;
      pixel = canvas.getContext('2d', { willReadFrequently: true });
    }
    return pixel;
  }

  // Lets the engine resolve any colour syntax it knows into sRGB bytes.
  function colorOf(value) {
    if (!value || value === 'transparent') return null;
    const context = pixelContext();
    if (!context) return null;
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = 'rgba(0, 0, 0, 0)';
    context.fillStyle = value;
    context.fillRect(0, 0, 1, 1);
    const data = context.getImageData(0, 0, 1, 1).data;
    if (data[3] < MIN_ALPHA) return null;
    return { red: data[0], green: data[1], blue: data[2] };
  }

  function textOf(color) {
    return color ? color.red + ',' + color.green + ',' + color.blue : '';
  }

  function backgroundAt(x) {
    for (let element = document.elementFromPoint(x, 0); element; element = element.parentElement) {
      const color = colorOf(getComputedStyle(element).backgroundColor);
      if (color) return color;
    }
    return null;
  }

  function pageTopColor() {
    const width = window.innerWidth;
    if (!width) return null;
    const samples = SAMPLE_POINTS.map(function (point) {
      return backgroundAt(Math.floor(width * point));
    });
    for (let i = 0; i < samples.length; i++) {
      if (!samples[i]) continue;
      for (let j = i + 1; j < samples.length; j++) {
        if (textOf(samples[j]) === textOf(samples[i])) return samples[i];
      }
    }
    return samples[1];
  }

  function themeColor() {
    const metas = document.querySelectorAll('meta[name="theme-color"]');
    for (let i = 0; i < metas.length; i++) {
      const media = metas[i].getAttribute('media');
      if (media !== null && !window.matchMedia(media).matches) continue;
      const color = colorOf(metas[i].getAttribute('content'));
      if (color) return color;
    }
    return null;
  }

  function send(color) {
    const native = window.__VORN_NATIVE__;
    const core = native && native.core;
    if (!core || typeof core.invoke !== 'function') return;
    // Marked as sent before the answer: a refused colour is not asked again.
    lastSent = textOf(color);
    const complain = function (error) {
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
      const color = pageTopColor() || themeColor();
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
      const observer = new MutationObserver(schedule);
      const options = { attributes: true, attributeFilter: WATCHED_ATTRIBUTES };
      observer.observe(document.documentElement, options);
      if (document.body) observer.observe(document.body, options);
    }
    window.addEventListener('load', schedule);
    window.addEventListener('resize', schedule);
    if (typeof window.matchMedia === 'function') {
      const query = window.matchMedia('(prefers-color-scheme: dark)');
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
