// Link and popup functions shared by every frame: plain definitions, no listeners. The main
// frame's page behaviour script and the subframe link bridge build their policies on them.
//
// The page globals are top-level `var`s, so they exist in each frame and a second run in the same
// document cannot fail on a redeclaration. The functions themselves live in one closure and call
// each other directly, so a page that declares its own function of one of these names changes
// nothing of what the program's scripts took when they installed.
'use strict';

var MULTI_PART_PUBLIC_SUFFIXES, normalizePopupUrl, requestsPopupWindow, opensSignInPopups, getRootDomain,
  createInternalUrlMatcher, routableLinkOf, handleProtocolLinkClick;

(function () {
  const PUBLIC_SUFFIXES = [
    'co.uk', 'org.uk', 'ac.uk', 'gov.uk',
    'com.au', 'net.au', 'org.au',
    'co.jp', 'ne.jp', 'or.jp',
    'co.kr', 'co.in',
    'com.br', 'com.cn', 'com.tw', 'com.hk', 'com.sg',
    'github.io', 'gitlab.io', 'bitbucket.io',
  ];

  // window.open() without an address, or with a blank one, opens a blank page.
  function normalizePopupUrl(url) {
    if (url === undefined) return 'about:blank';
    if (typeof url === 'string' && url.trim() === '') return 'about:blank';
    return url;
  }

  function readWindowFeatures(features) {
    const entries = new Map();
    features.replace(/\s*=\s*/g, '=').split(/[\s,]+/).forEach(function (piece) {
      if (!piece) return;
      const at = piece.indexOf('=');
      const key = (at === -1 ? piece : piece.slice(0, at)).toLowerCase();
      entries.set(key, at === -1 ? '' : piece.slice(at + 1).toLowerCase());
    });
    return entries;
  }

  // True when a window.open call asks for a real, sized popup window rather than a tab.
  function requestsPopupWindow(name, features) {
    if (typeof features !== 'string') return false;
    const target = name === undefined || name === null ? '' : String(name).toLowerCase();
    if (target === '_self' || target === '_top' || target === '_parent') return false;
    const entries = readWindowFeatures(features);
    const enabled = function (key) {
      if (!entries.has(key)) return false;
      const value = entries.get(key);
      return value !== '0' && value !== 'no' && value !== 'false';
    };
    if (enabled('noopener') || enabled('noreferrer')) return false;
    if (entries.has('popup')) return enabled('popup');
    return ['width', 'height', 'innerwidth', 'innerheight'].some(function (key) {
      return entries.has(key) && parseFloat(entries.get(key)) > 0;
    });
  }

  function opensSignInPopups() {
    return !/linux/i.test(String(navigator.platform || ''));
  }

  // The registrable part of a host name. An IP address (dotted IPv4, or IPv6 in brackets as
  // URL.hostname gives it) is a site of its own: 10.0.1.5 and 192.168.1.5 share nothing.
  function getRootDomain(hostname) {
    const host = String(hostname || '').toLowerCase();
    if (!host) return '';
    if (/^\[[0-9a-f:.]*\]$/.test(host)) return host;
    if (/^(\d{1,3}\.){3}\d{1,3}\.?$/.test(host)) return host.replace(/\.$/, '');
    const labels = host.split('.').filter(Boolean);
    if (labels.length === 0) return '';
    if (labels.length === 1) return labels[0];
    const lastTwo = labels.slice(-2).join('.');
    if (labels.length >= 3 && PUBLIC_SUFFIXES.indexOf(lastTwo) !== -1) return labels.slice(-3).join('.');
    return lastTwo;
  }

  // A test (address, reference) => whether the address belongs to the site. A configured pattern
  // alone decides; without one, the site is the reference's host and its registrable domain.
  function createInternalUrlMatcher(pattern) {
    let regex = null;
    if (typeof pattern === 'string' && pattern !== '') {
      try {
        regex = new RegExp(pattern);
      } catch (error) {
        console.log('[Vorn] Invalid internal_url_regex pattern:', error);
      }
    }
    return function (address, reference) {
      try {
        if (regex) return regex.test(String(address));
        const host = new URL(address).hostname.toLowerCase();
        const site = new URL(reference).hostname.toLowerCase();
        // Addresses without a host (mailto:, about:, data:) belong to no site.
        if (!host || !site) return false;
        return host === site || getRootDomain(host) === getRootDomain(site);
      } catch (error) {
        return false;
      }
    };
  }

  let protocolMatcherCache = { pattern: undefined, test: null };

  function internalTestFor(pattern) {
    if (protocolMatcherCache.test === null || protocolMatcherCache.pattern !== pattern) {
      protocolMatcherCache = { pattern: pattern, test: createInternalUrlMatcher(pattern) };
    }
    return protocolMatcherCache.test;
  }

  // The link a click lands on when the program may route it: neither a download nor aimed at a
  // named frame, which keeps navigating that frame. Null otherwise.
  function routableLinkOf(event) {
    const target = event.target;
    if (!target || typeof target.closest !== 'function') return null;
    const link = target.closest('a[href]');
    if (!link || link.hasAttribute('download')) return null;
    const linkTarget = (link.getAttribute('target') || '').toLowerCase();
    if (linkTarget && linkTarget !== '_blank' && linkTarget !== '_new' && linkTarget !== '_self') return null;
    return link;
  }

  // "mailto:" and "tel:" links go to the system's handler unless the page handled the click.
  function handleProtocolLinkClick(event, open) {
    if (!event || event.defaultPrevented) return;
    const link = routableLinkOf(event);
    if (!link) return;
    const address = typeof link.href === 'string' ? link.href : '';
    if (!/^(?:mailto|tel):/i.test(address)) return;
    const config = window.vornConfig || {};
    if (config.force_internal_navigation === true) return;
    const reference = config.url || window.location.href;
    if (internalTestFor(config.internal_url_regex)(address, reference)) return;
    event.preventDefault();
    open(address);
  }

  // The page gets its own copy of the list: changing it changes nothing here.
  Object.assign(globalThis, {
    MULTI_PART_PUBLIC_SUFFIXES: PUBLIC_SUFFIXES.slice(),
    normalizePopupUrl: normalizePopupUrl,
    requestsPopupWindow: requestsPopupWindow,
    opensSignInPopups: opensSignInPopups,
    getRootDomain: getRootDomain,
    createInternalUrlMatcher: createInternalUrlMatcher,
    routableLinkOf: routableLinkOf,
    handleProtocolLinkClick: handleProtocolLinkClick,
  });
})();
