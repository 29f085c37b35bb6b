// Decides in the page what the engine's match lists cannot: ports and globs. The native side puts
// this, called with the entry's facts, before each file of an entry that needs it: (facts).
// Where the entry does not apply, the file stops at its first statement; the extension's world
// takes that stop off the page's error events (see extension_api.js), so the page sees nothing.
// A prefix rather than a wrapper, so that the file's top-level names stay global to its world.
(function (facts) {
  'use strict';
  const url = new URL(location.href);
  const defaultPorts = { 'http:': '80', 'ws:': '80', 'https:': '443', 'wss:': '443', 'ftp:': '21' };
  const port = url.port || defaultPorts[url.protocol] || '';
  const anyUrlSchemes = ['http:', 'https:', 'file:', 'ws:', 'wss:', 'ftp:', 'webkit-extension:'];

  // `*` is any run of characters; in include and exclude globs `?` is any one character.
  function globMatches(glob, text, questionIsWild) {
    const source = glob.replace(/[.+^${}()|[\]\\?]/g, (c) => (questionIsWild && c === '?' ? '.' : '\\' + c))
      .replace(/\*/g, '.*');
    return new RegExp('^' + source + '$', 's').test(text);
  }

  function patternMatches(pattern) {
    if (pattern.all) return anyUrlSchemes.includes(url.protocol);
    const schemeMatches = pattern.scheme === '*'
      ? url.protocol === 'http:' || url.protocol === 'https:'
      : url.protocol === pattern.scheme + ':';
    if (!schemeMatches) return false;
    if (pattern.scheme !== 'file') {
      const host = url.hostname.toLowerCase();
      const hostMatches = host === pattern.host ||
        (pattern.sub && (pattern.host === '' || host.endsWith('.' + pattern.host)));
      if (!hostMatches) return false;
      if (pattern.port !== null && port !== pattern.port) return false;
    }
    return globMatches(pattern.path, url.pathname + url.search, false);
  }

  const applies = facts.matches.some(patternMatches) && !facts.exclude.some(patternMatches) &&
    (facts.include.length === 0 || facts.include.some((glob) => globMatches(glob, url.href, true))) &&
    !facts.excludeGlobs.some((glob) => globMatches(glob, url.href, true));
  if (applies) return;
  const stop = globalThis.__vornStopContentScript;
  throw typeof stop === 'function' ? stop() : new Error('[Vorn] This content script does not apply to this page');
})
