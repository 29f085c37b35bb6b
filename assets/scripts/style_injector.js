// window.__VORN_INJECT_STYLE__(css, id): adds a style sheet to the page, also on sites whose
// content security policy blocks inline style elements (the rules then go in as an adopted,
// constructed sheet). Answers the style element, the adopted sheet, or what an earlier call
// with the same id made.
(function () {
  'use strict';
  if (typeof window.__VORN_INJECT_STYLE__ === 'function') return;

  const adoptedById = new Map();

  function isHexDigit(c) {
    return /^[0-9a-fA-F]$/.test(c);
  }

  function isWhiteSpace(c) {
    return c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
  }

  function isNameChar(c) {
    return /^[A-Za-z0-9_-]$/.test(c) || c.charCodeAt(0) >= 0x80;
  }

  // One escape after the backslash at `start`: its character and where it ends.
  function readEscape(text, start) {
    let i = start + 1;
    if (i >= text.length) return { value: '\uFFFD', end: i };
    if (!isHexDigit(text[i])) return { value: String.fromCodePoint(text.codePointAt(i)), end: i + (text.codePointAt(i) > 0xffff ? 2 : 1) };
    let digits = '';
    while (i < text.length && digits.length < 6 && isHexDigit(text[i])) digits += text[i++];
    if (text[i] === '\r' && text[i + 1] === '\n') i += 2;
    else if (i < text.length && isWhiteSpace(text[i])) i += 1;
    const code = parseInt(digits, 16);
    const bad = code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff);
    return { value: bad ? '\uFFFD' : String.fromCodePoint(code), end: i };
  }

  // The at-keyword's name after the "@" at `at`, escapes decoded.
  function readAtKeyword(text, at) {
    let name = '';
    let i = at + 1;
    while (i < text.length) {
      const c = text[i];
      if (c === '\\' && text[i + 1] !== '\n' && text[i + 1] !== '\r' && text[i + 1] !== '\f') {
        const escape = readEscape(text, i);
        name += escape.value;
        i = escape.end;
      } else if (isNameChar(c)) {
        name += c;
        i += 1;
      } else {
        break;
      }
    }
    return { name: name, end: i };
  }

  function skipString(text, start) {
    const quote = text[start];
    let i = start + 1;
    while (i < text.length && text[i] !== quote) i += text[i] === '\\' ? 2 : 1;
    return i + 1;
  }

  // A constructed sheet drops import rules without a word, so a text with one keeps its
  // (blocked) style element instead.
  function containsImport(text) {
    let i = 0;
    while (i < text.length) {
      const c = text[i];
      if (c === '/' && text[i + 1] === '*') {
        const close = text.indexOf('*/', i + 2);
        if (close < 0) return false;
        i = close + 2;
      } else if (c === '"' || c === "'") {
        i = skipString(text, i);
      } else if (c === '\\') {
        i += 2;
      } else if (c === '@') {
        const keyword = readAtKeyword(text, i);
        if (keyword.name.replace(/[A-Z]/g, function (l) { return l.toLowerCase(); }) === 'import') return true;
        i = Math.max(keyword.end, i + 1);
      } else {
        i += 1;
      }
    }
    return false;
  }

  function stillAdopted(sheet) {
    try {
      return Array.prototype.indexOf.call(document.adoptedStyleSheets, sheet) !== -1;
    } catch (error) {
      return false;
    }
  }

  function adopt(css, id) {
    if (typeof CSSStyleSheet !== 'function' || !('adoptedStyleSheets' in document)) return null;
    if (containsImport(css)) return null;
    try {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = Array.prototype.slice.call(document.adoptedStyleSheets).concat([sheet]);
      if (!stillAdopted(sheet)) return null;
      if (id) adoptedById.set(id, sheet);
      return sheet;
    } catch (error) {
      return null;
    }
  }

  function injectStyle(css, id) {
    if (id) {
      const existing = document.getElementById(id);
      if (existing) return existing;
      const earlier = adoptedById.get(id);
      if (earlier && stillAdopted(earlier)) return earlier;
      adoptedById.delete(id);
    }
    const style = document.createElement('style');
    if (id) style.id = id;
    style.textContent = css;
    (document.head || document.body || document.documentElement).appendChild(style);
    if (style.sheet) return style;
    const sheet = adopt(css, id);
    if (!sheet) return style;
    style.remove();
    return sheet;
  }

  try {
    Object.defineProperty(window, '__VORN_INJECT_STYLE__', { value: injectStyle, configurable: true, writable: true });
  } catch (error) {
    console.log('[Vorn] Style injector failed to install:', error);
  }
})();
