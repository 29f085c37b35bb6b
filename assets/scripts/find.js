// Find in page: a small search panel in the top right corner, matches highlighted, the active one
// stronger and scrolled into view. The menu bar calls window.vornFind.open/next/previous.
(function () {
  'use strict';
  if (window.__VORN_FIND_SCRIPT__) return;
  window.__VORN_FIND_SCRIPT__ = true;
  // Taken now, before any script of the page: a page's own function of that name changes nothing.
  const injectStyle = typeof window.__VORN_INJECT_STYLE__ === 'function' ? window.__VORN_INJECT_STYLE__ : null;

  const PANEL_ID = 'vorn-find-panel';
  const STYLE_ID = 'vorn-find-style';
  const MARK_ATTR = 'data-vorn-find';
  const ACTIVE_ATTR = 'data-vorn-find-active';
  const MATCH_HIGHLIGHT = 'vorn-find-match';
  const ACTIVE_HIGHLIGHT = 'vorn-find-active';
  const COUNTER_ATTR = 'data-vorn-find-counter';
  const STATUS_ATTR = 'data-vorn-find-status';
  const MAX_MATCHES = 1000;
  const SEARCH_DEBOUNCE_MS = 120;
  // How long one slice of a search may hold the page's event loop.
  const SLICE_MS = 12;
  const SKIPPED = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, INPUT: 1, TEXTAREA: 1, SELECT: 1, OPTION: 1 };

  const STYLE_TEXT = [
    '#' + PANEL_ID + '{position:fixed;top:14px;right:14px;z-index:2147483647;display:none;align-items:center;gap:6px;',
    'min-width:278px;max-width:min(420px, calc(100vw - 28px));padding:8px;box-sizing:border-box;',
    'border:1px solid rgba(0, 0, 0, 0.14);border-radius:8px;background:rgba(255, 255, 255, 0.96);color:#1f2328;',
    'box-shadow:0 10px 26px rgba(0, 0, 0, 0.18);font:13px/1.4 system-ui, -apple-system, sans-serif;',
    '-webkit-backdrop-filter:blur(16px);backdrop-filter:blur(16px);}',
    '#' + PANEL_ID + '[data-visible="true"]{display:flex;}',
    '#' + PANEL_ID + ' input{flex:1;min-width:0;height:28px;box-sizing:border-box;border:1px solid rgba(0, 0, 0, 0.16);',
    'border-radius:6px;padding:0 8px;background:#fff;color:inherit;font:inherit;outline:none;}',
    '#' + PANEL_ID + ' input:focus{border-color:#3b82f6;box-shadow:0 0 0 2px rgba(59, 130, 246, 0.16);}',
    '#' + PANEL_ID + ' [' + COUNTER_ATTR + ']{min-width:42px;text-align:center;font-size:12px;color:#5f6b7a;white-space:nowrap;}',
    '#' + PANEL_ID + ' button{width:28px;height:28px;padding:0;border:0;border-radius:6px;background:transparent;',
    'color:#30363d;font-size:15px;cursor:pointer;}',
    '#' + PANEL_ID + ' button:hover{background:rgba(0, 0, 0, 0.08);}',
    '#' + PANEL_ID + ' [' + STATUS_ATTR + ']{position:absolute;top:calc(100% + 4px);left:10px;font-size:12px;color:#d1242f;white-space:nowrap;}',
    '@media (prefers-color-scheme: dark){',
    '#' + PANEL_ID + '{border-color:rgba(255, 255, 255, 0.16);background:rgba(31, 35, 40, 0.94);color:#f0f3f6;',
    'box-shadow:0 10px 26px rgba(0, 0, 0, 0.36);}',
    '#' + PANEL_ID + ' input{border-color:rgba(255, 255, 255, 0.18);background:rgba(255, 255, 255, 0.08);color:#f0f3f6;}',
    '#' + PANEL_ID + ' [' + COUNTER_ATTR + ']{color:#b7c0cc;}',
    '#' + PANEL_ID + ' button{color:#f0f3f6;}',
    '#' + PANEL_ID + ' button:hover{background:rgba(255, 255, 255, 0.12);}',
    '}',
    '::highlight(' + MATCH_HIGHLIGHT + '),mark[' + MARK_ATTR + ']{background:rgba(255, 214, 10, 0.58);color:inherit;padding:0;}',
    '::highlight(' + ACTIVE_HIGHLIGHT + '),mark[' + ACTIVE_ATTR + ']{background:rgba(255, 149, 0, 0.9);}'
  ].join('');

  const config = window.vornConfig || {};
  const state = {
    enabled: config.enable_find === true,
    panel: null,
    field: null,
    counter: null,
    status: null,
    matches: [],
    activeIndex: -1,
    query: '',
    truncated: false,
    marks: [],
    observer: null,
    timer: null,
    isOpen: false,
    job: null,
    searching: false
  };

  function snapshot() {
    return {
      enabled: state.enabled,
      isOpen: state.isOpen,
      query: state.query,
      matchCount: state.matches.length,
      activeIndex: state.activeIndex,
      truncated: state.truncated,
      searching: state.searching
    };
  }

  function useHighlights() {
    return typeof CSS !== 'undefined' && !!CSS.highlights && typeof Highlight === 'function';
  }

  function pageLocale() {
    const lang = document.documentElement && document.documentElement.lang;
    if (!lang) return undefined;
    try {
      'a'.toLocaleLowerCase(lang);
      return lang;
    } catch (error) {
      return undefined;
    }
  }

  // Lower-cases `text` and keeps, for every unit of the result, where its character starts in
  // the original and whether it is that character's first unit: lower-casing can change the
  // length (U+0130 gives two units), and matches must land on the original's offsets.
  function lowered(text, locale) {
    let out = '';
    const origin = [];
    const first = [];
    let offset = 0;
    for (const ch of text) {
      const lower = ch.toLocaleLowerCase(locale);
      for (let i = 0; i < lower.length; i++) {
        origin.push(offset);
        first.push(i === 0);
      }
      out += lower;
      offset += ch.length;
    }
    origin.push(offset);
    first.push(true);
    return { text: out, origin: origin, first: first };
  }

  function skippedElement(element) {
    for (let el = element; el; el = el.parentElement) {
      if (skippedOwn(el)) return true;
    }
    return false;
  }

  function skippedOwn(el) {
    if (el.id === PANEL_ID || SKIPPED[el.tagName]) return true;
    if (el.isContentEditable || el.getAttribute('contenteditable') === 'true') return true;
    return el.hasAttribute('hidden') || el.getAttribute('aria-hidden') === 'true';
  }

  // Whether a text node's parent keeps it from the search: it or an element above it up to the
  // root (looked at before) is skipped. Each element is looked at once per search.
  function skippedParent(job, element) {
    const unknown = [];
    let verdict = false;
    for (let el = element; el && el !== job.root; el = el.parentElement) {
      const known = job.verdicts.get(el);
      if (known !== undefined) {
        verdict = known;
        break;
      }
      unknown.push(el);
    }
    for (let i = unknown.length - 1; i >= 0; i--) {
      verdict = verdict || skippedOwn(unknown[i]);
      job.verdicts.set(unknown[i], verdict);
    }
    return verdict;
  }

  // Whether offset `i` falls between the two halves of a surrogate pair.
  function splitsPair(text, i) {
    const unit = text.charCodeAt(i);
    return unit >= 0xdc00 && unit <= 0xdfff && i > 0 && (text.charCodeAt(i - 1) & 0xfc00) === 0xd800;
  }

  // Adds one match; false once the cap is reached.
  function addMatch(job, node, start, end) {
    if (job.matches.length >= MAX_MATCHES) {
      job.truncated = true;
      job.done = true;
      return false;
    }
    const range = document.createRange();
    range.setStart(node, start);
    range.setEnd(node, end);
    job.matches.push({ node: node, start: start, end: end, range: range, mark: null });
    return true;
  }

  function matchNode(job, node) {
    const value = node.nodeValue;
    const needle = job.needle;
    const step = Math.max(needle.length, 1);
    const low = value.toLocaleLowerCase(job.locale);
    // Lower-casing kept every offset (no character grew or, as a dotted I can, shrank): the
    // lower-cased text's offsets are the original's.
    if (low.length === value.length && value.indexOf('\u0307') < 0) {
      for (let at = low.indexOf(needle); at >= 0; at = low.indexOf(needle, at + step)) {
        const end = at + needle.length;
        if (splitsPair(value, at) || splitsPair(value, end)) continue;
        if (!addMatch(job, node, at, end)) return;
      }
      return;
    }
    const mapped = lowered(value, job.locale);
    for (let from = mapped.text.indexOf(needle); from >= 0; from = mapped.text.indexOf(needle, from + step)) {
      const stop = from + needle.length;
      // A match inside one character's lower-case form has no place in the original.
      if (!mapped.first[from] || !mapped.first[stop]) continue;
      if (!addMatch(job, node, mapped.origin[from], mapped.origin[stop])) return;
    }
  }

  // A search in slices: each runs for at most SLICE_MS, then the page's own work goes first.
  // None for an empty query or a page without a searchable body.
  function newJob(query, anchor) {
    if (!query) return null;
    const locale = pageLocale();
    const needle = query.toLocaleLowerCase(locale);
    const root = document.body;
    if (!needle || !root || skippedElement(root)) return null;
    const connected = !!(anchor && anchor.startContainer.isConnected);
    return {
      needle: needle,
      locale: locale,
      root: root,
      walker: document.createTreeWalker(root, NodeFilter.SHOW_TEXT),
      verdicts: new Map(),
      matches: [],
      truncated: false,
      done: false,
      anchor: connected ? anchor : null,
      placed: !connected,
      kept: -1,
      checked: 0,
      drawn: 0,
      highlight: null,
      scrolled: false
    };
  }

  function now() {
    return typeof performance !== 'undefined' ? performance.now() : Date.now();
  }

  function runSlice(job) {
    if (state.job !== job || job.done) return;
    const deadline = now() + SLICE_MS;
    try {
      while (!job.done) {
        const node = job.walker.nextNode();
        if (!node) {
          job.done = true;
          break;
        }
        if (node.nodeValue && !skippedParent(job, node.parentElement)) matchNode(job, node);
        if (now() >= deadline) break;
      }
    } catch (error) {
      console.error('[Vorn] Find stopped:', error);
      job.done = true;
    }
    publish(job);
    if (job.done) finish(job);
    else later(function () { runSlice(job); });
  }

  // Yields to the page's event loop without the clamping of nested timers.
  const channel = typeof MessageChannel === 'function' ? new MessageChannel() : null;
  const queued = [];
  if (channel) {
    channel.port1.onmessage = function () {
      const work = queued.shift();
      if (work) work();
    };
  }
  function later(work) {
    if (!channel) return setTimeout(work, 0);
    queued.push(work);
    channel.port2.postMessage(0);
  }

  // A re-search keeps the active match on the match that starts where the anchor is, with no
  // text between them.
  function placeAnchor(job) {
    while (!job.placed && job.checked < job.matches.length) {
      const index = job.checked++;
      const range = job.matches[index].range;
      if (range.compareBoundaryPoints(Range.START_TO_START, job.anchor) < 0) continue;
      const between = document.createRange();
      between.setStart(job.anchor.startContainer, job.anchor.startOffset);
      between.setEnd(range.startContainer, range.startOffset);
      job.placed = true;
      job.kept = between.toString() === '' ? index : -1;
    }
  }

  // What the slices found so far becomes the state, its highlights and the counter.
  function publish(job) {
    state.matches = job.matches;
    state.truncated = job.truncated;
    placeAnchor(job);
    const placing = state.activeIndex < 0 && job.matches.length && (job.placed || job.done);
    if (placing) state.activeIndex = job.kept >= 0 ? job.kept : 0;
    if (useHighlights() && job.drawn < job.matches.length) {
      if (!job.highlight) {
        job.highlight = new Highlight();
        CSS.highlights.set(MATCH_HIGHLIGHT, job.highlight);
      }
      for (; job.drawn < job.matches.length; job.drawn++) job.highlight.add(job.matches[job.drawn].range);
    }
    // Each change of the registered highlights costs the engine a pass over the page.
    if (placing && useHighlights()) drawActive();
    refreshCounter();
    if (!job.scrolled && state.activeIndex >= 0) {
      job.scrolled = true;
      scrollToActive();
    }
  }

  function finish(job) {
    state.job = null;
    state.searching = false;
    if (!useHighlights()) {
      drawMarks();
      drawActive();
    }
    refreshCounter();
    if (state.isOpen) watch();
  }

  function stopJob() {
    state.job = null;
    state.searching = false;
  }

  function clearHighlights() {
    if (useHighlights()) {
      CSS.highlights.delete(MATCH_HIGHLIGHT);
      CSS.highlights.delete(ACTIVE_HIGHLIGHT);
    }
    // Marks exist only where the engine has no custom highlights.
    if (useHighlights() && !state.marks.length) return;
    const marks = document.querySelectorAll('mark[' + MARK_ATTR + ']');
    for (let i = 0; i < marks.length; i++) {
      const mark = marks[i];
      const parent = mark.parentNode;
      if (!parent) continue;
      parent.replaceChild(document.createTextNode(mark.textContent), mark);
      parent.normalize();
    }
    state.marks = [];
  }

  function drawMarks() {
    // Last to first within a node, so the earlier ranges stay valid.
    for (let i = state.matches.length - 1; i >= 0; i--) {
      const match = state.matches[i];
      try {
        const mark = document.createElement('mark');
        mark.setAttribute(MARK_ATTR, '');
        match.range.surroundContents(mark);
        match.mark = mark;
        state.marks.push(mark);
      } catch (error) {
        match.mark = null;
      }
    }
  }

  function drawActive() {
    const active = state.matches[state.activeIndex];
    if (useHighlights()) {
      if (active) CSS.highlights.set(ACTIVE_HIGHLIGHT, new Highlight(active.range));
      else CSS.highlights.delete(ACTIVE_HIGHLIGHT);
      return;
    }
    for (let i = 0; i < state.marks.length; i++) state.marks[i].removeAttribute(ACTIVE_ATTR);
    if (active && active.mark) active.mark.setAttribute(ACTIVE_ATTR, '');
  }

  function refreshCounter() {
    if (!state.counter) return;
    const number = state.activeIndex >= 0 ? state.activeIndex + 1 : 0;
    state.counter.textContent = number + '/' + state.matches.length + (state.truncated ? '+' : '');
    const none = state.query && !state.searching && !state.matches.length;
    if (state.status) state.status.textContent = none ? 'No results' : '';
  }

  function scrollToActive() {
    const active = state.matches[state.activeIndex];
    if (!active) return;
    const target = active.mark || (active.range.startContainer && active.range.startContainer.parentElement);
    if (target && target.scrollIntoView) target.scrollIntoView({ block: 'center', inline: 'nearest' });
  }

  function cancelPending() {
    if (state.timer !== null) clearTimeout(state.timer);
    state.timer = null;
  }

  function schedule(work) {
    cancelPending();
    state.timer = setTimeout(function () {
      state.timer = null;
      work();
    }, SEARCH_DEBOUNCE_MS);
  }

  function stopWatching() {
    if (state.observer) state.observer.disconnect();
    state.observer = null;
  }

  function insidePanel(node) {
    const el = node && (node.nodeType === 1 ? node : node.parentElement);
    return !!(el && state.panel && state.panel.contains(el));
  }

  function watch() {
    stopWatching();
    if (!document.body || typeof MutationObserver !== 'function') return;
    state.observer = new MutationObserver(function (records) {
      if (!state.isOpen || !state.query) return;
      const outside = records.some(function (record) { return !insidePanel(record.target); });
      if (outside) schedule(function () { runSearch(state.query, true); });
    });
    state.observer.observe(document.body, { childList: true, characterData: true, subtree: true });
  }

  // Where the active match starts, as a live range the page's changes move along.
  function activeAnchor() {
    const active = state.matches[state.activeIndex];
    if (!active) return null;
    const anchor = document.createRange();
    const container = active.mark ? active.mark.parentNode : active.range.startContainer;
    if (!container) return null;
    if (active.mark) anchor.setStartBefore(active.mark);
    else anchor.setStart(active.range.startContainer, active.range.startOffset);
    anchor.collapse(true);
    return anchor;
  }

  // A search of `text`; a re-search after the page changed keeps the active match in place. The
  // first slice runs at once; a later search ends the one still running.
  function runSearch(text, keepActive) {
    cancelPending();
    const anchor = keepActive ? activeAnchor() : null;
    stopJob();
    state.query = text || '';
    stopWatching();
    clearHighlights();
    state.matches = [];
    state.truncated = false;
    state.activeIndex = -1;
    const job = newJob(state.query, anchor);
    if (!job) {
      refreshCounter();
      if (state.isOpen) watch();
      return snapshot();
    }
    state.job = job;
    state.searching = true;
    runSlice(job);
    return snapshot();
  }

  // Through the style injector when there is one, which also gets past a page's content
  // security policy; it keeps one sheet per id.
  function addStyle() {
    if (injectStyle) {
      try {
        if (injectStyle(STYLE_TEXT, STYLE_ID)) return;
      } catch (error) {
        // falls back to a plain style element
      }
    }
    if (document.getElementById(STYLE_ID)) return;
    const style = document.createElement('style');
    style.id = STYLE_ID;
    style.textContent = STYLE_TEXT;
    (document.head || document.documentElement).appendChild(style);
  }

  function button(text, label, action) {
    const el = document.createElement('button');
    el.type = 'button';
    el.textContent = text;
    el.title = label;
    el.setAttribute('aria-label', label);
    el.addEventListener('click', function (event) {
      event.preventDefault();
      action();
    });
    return el;
  }

  function onFieldKey(event) {
    let action = null;
    if (event.key === 'Enter') action = event.shiftKey ? api.previous : api.next;
    else if (event.key === 'Escape') action = api.close;
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    action();
  }

  function buildPanel() {
    if (state.panel) return;
    addStyle();
    const panel = document.createElement('div');
    panel.id = PANEL_ID;
    panel.setAttribute('role', 'search');
    panel.setAttribute('aria-label', 'Find in page');
    const field = document.createElement('input');
    field.type = 'search';
    field.setAttribute('autocomplete', 'off');
    field.spellcheck = false;
    field.placeholder = 'Find';
    field.setAttribute('aria-label', 'Find in page');
    field.addEventListener('keydown', onFieldKey);
    field.addEventListener('input', function () {
      schedule(function () { runSearch(field.value, false); });
    });
    const counter = document.createElement('span');
    counter.setAttribute(COUNTER_ATTR, '');
    counter.textContent = '0/0';
    const status = document.createElement('span');
    status.setAttribute(STATUS_ATTR, '');
    panel.appendChild(field);
    panel.appendChild(counter);
    panel.appendChild(button('<', 'Find Previous', function () { api.previous(); }));
    panel.appendChild(button('>', 'Find Next', function () { api.next(); }));
    panel.appendChild(button('x', 'Close Find', function () { api.close(); }));
    panel.appendChild(status);
    (document.body || document.documentElement).appendChild(panel);
    state.panel = panel;
    state.field = field;
    state.counter = counter;
    state.status = status;
  }

  function step(delta) {
    if (!state.query && state.field && state.field.value) runSearch(state.field.value, false);
    if (!state.matches.length) return snapshot();
    const count = state.matches.length;
    state.activeIndex = (state.activeIndex + delta + count) % count;
    drawActive();
    refreshCounter();
    scrollToActive();
    return snapshot();
  }

  const api = {
    open: function () {
      buildPanel();
      state.panel.setAttribute('data-visible', 'true');
      state.isOpen = true;
      watch();
      const field = state.field;
      requestAnimationFrame(function () {
        field.focus();
        field.select();
      });
      if (field.value) return runSearch(field.value, false);
      refreshCounter();
      return snapshot();
    },
    close: function () {
      cancelPending();
      stopJob();
      state.isOpen = false;
      if (state.panel) state.panel.removeAttribute('data-visible');
      clearHighlights();
      stopWatching();
      state.matches = [];
      state.activeIndex = -1;
      state.truncated = false;
      refreshCounter();
      return snapshot();
    },
    next: function () { return step(1); },
    previous: function () { return step(-1); },
    search: function (text) {
      const value = text == null ? '' : String(text);
      if (state.field) state.field.value = value;
      return runSearch(value, false);
    },
    getState: snapshot,
    getFindShortcutAction: function (event) {
      const agent = String(navigator.userAgent || '').toLowerCase();
      if (agent.indexOf('macintosh') >= 0 || agent.indexOf('mac os x') >= 0) return '';
      if (!event || !event.ctrlKey || event.metaKey || event.altKey) return '';
      const key = String(event.key || '').toLowerCase();
      if (key === 'f' && !event.shiftKey) return 'open';
      if (key === 'g') return event.shiftKey ? 'previous' : 'next';
      return '';
    }
  };

  window.vornFind = api;

  // Decided once the whole dispatch is over, so that the page's own listeners on window, added
  // after this one, can still take the key; the engine has no default action for these keys.
  window.addEventListener('keydown', function (event) {
    if (event.defaultPrevented) return;
    const action = api.getFindShortcutAction(event);
    if (!action) return;
    setTimeout(function () {
      if (!event.defaultPrevented) api[action]();
    }, 0);
  });
})();
