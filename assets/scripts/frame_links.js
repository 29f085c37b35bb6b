// Subframe link bridge. A subframe has no native bridge, so it hands links that leave the site to
// the top page, which opens them in the system browser. Does nothing in the top-level frame.
(function () {
  'use strict';
  if (window.top === window || window.__vornFrameLinksInstalled) return;
  // The link functions are taken now, at the document's start, before any script of the page: a
  // page that declares its own of the same names changes nothing of this frame's routing.
  const links = {
    createInternalUrlMatcher: typeof createInternalUrlMatcher === 'function' ? createInternalUrlMatcher : null,
    requestsPopupWindow: typeof requestsPopupWindow === 'function' ? requestsPopupWindow : null,
    normalizePopupUrl: typeof normalizePopupUrl === 'function' ? normalizePopupUrl : null,
    routableLinkOf: typeof routableLinkOf === 'function' ? routableLinkOf : null,
    handleProtocolLinkClick: typeof handleProtocolLinkClick === 'function' ? handleProtocolLinkClick : null,
  };
  if (Object.keys(links).some(function (name) { return links[name] === null; })) {
    console.log('[Vorn] Link functions missing; frame links stay with the engine');
    return;
  }
  const isAuthPopup = typeof window.isAuthPopup === 'function' ? window.isAuthPopup : null;
  window.__vornFrameLinksInstalled = true;

  const MESSAGE_TYPE = 'vorn:frame-external-link';
  const LEAVING_PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];
  const config = window.vornConfig && typeof window.vornConfig === 'object' ? window.vornConfig : {};
  const isInternal = links.createInternalUrlMatcher(config.internal_url_regex);
  const engineOpen = window.open;

  function isSignInPopup(address, name) {
    return isAuthPopup !== null && isAuthPopup(address, name);
  }

  function resolve(address) {
    try {
      return new URL(address, document.baseURI);
    } catch (error) {
      return null;
    }
  }

  // The address the top page should open for this frame, or null when the frame keeps it.
  function externalDestination(address, name) {
    if (config.force_internal_navigation === true || typeof address !== 'string') return null;
    const trimmed = address.trim();
    if (!trimmed || trimmed.charAt(0) === '#') return null;
    const url = resolve(trimmed);
    if (!url || LEAVING_PROTOCOLS.indexOf(url.protocol) === -1) return null;
    if (isSignInPopup(url.href, name) || isInternal(url.href, config.url)) return null;
    return url.href;
  }

  // A sized popup that this frame opens itself so that it keeps its opener.
  function popupDestination(address, name, features) {
    if (!links.requestsPopupWindow(name, features)) return null;
    const trimmed = address === undefined || address === null ? '' : String(address).trim();
    if (!trimmed || trimmed.charAt(0) === '#') return null;
    const url = resolve(trimmed);
    if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) return null;
    if (isSignInPopup(url.href, name)) return url.href;
    if (config.new_window !== true && isInternal(url.href, config.url)) return url.href;
    return null;
  }

  function forward(address) {
    window.top.postMessage({ type: MESSAGE_TYPE, url: address }, '*');
  }

  function routedOpen(args, url, name, features) {
    const address = links.normalizePopupUrl(url);
    const popup = popupDestination(address, name, features);
    if (popup) {
      const opened = engineOpen.call(window, popup, name, features);
      if (opened) return opened;
    }
    const target = name === undefined || name === null || name === '' ? '_blank' : String(name);
    // Named targets keep navigating their frames.
    if (target.toLowerCase() !== '_blank' && !links.requestsPopupWindow(name, features)) {
      return engineOpen.apply(window, args);
    }
    const external = externalDestination(address, name);
    if (external) {
      forward(external);
      return null;
    }
    return engineOpen.apply(window, args);
  }

  if (typeof engineOpen === 'function') {
    window.open = function open(url, name, features) {
      try {
        return routedOpen(arguments, url, name, features);
      } catch (error) {
        console.log('[Vorn] Frame window.open routing failed:', error);
        return engineOpen.apply(window, arguments);
      }
    };
  }

  window.addEventListener('click', function (event) {
    try {
      links.handleProtocolLinkClick(event, forward);
    } catch (error) {
      console.log('[Vorn] Frame protocol link failed:', error);
    }
  });

  document.addEventListener('click', function (event) {
    try {
      const link = links.routableLinkOf(event);
      if (!link) return;
      const external = externalDestination(link.getAttribute('href'), '');
      if (!external || /^(?:mailto|tel):/i.test(external)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      forward(external);
    } catch (error) {
      console.log('[Vorn] Frame link routing failed:', error);
    }
  }, true);
})();
