// Sign-in address rules, in every frame: sign-in flows stay inside the application, so these
// addresses are never handed to the system browser.
(function () {
  'use strict';
  const SIGN_IN_WINDOW_NAMES = ['AppleAuthentication', 'oauth2', 'oauth', 'google-auth', 'auth-popup', 'signin', 'login'];

  const SIGN_IN_HOSTS = [
    /^accounts\.google\.(?:com|[a-z]{2}|(?:com|co)\.[a-z]{2})$/,
    /^login\.microsoftonline\.com$/,
    /^appleid\.apple\.com$/,
    /(?:^|\.)(?:okta|auth0)\.com$/,
  ];
  const SIGN_IN_PATH = /\/(?:oauth2?|auth|authorize|signin|login|servicelogin)(?:\/|$)/;
  const SOCIAL_HOST = /^(?:www\.)?facebook\.com$/;
  const SOCIAL_DIALOG_PATH = /^\/(?:[^/]+\/)?dialog(?:\/|$)/;
  const SINGLE_SIGN_ON_PATHS = [
    /\/saml2?\/(sso|acs|login|metadata|consume|redirect|callback|continue)/,
    /\/sso\/(saml|oidc|oauth|login|authorize|redirect|callback|acs|start|continue|metadata)/,
    /\/adfs\/ls\b/,
  ];

  function isSignInAddress(host, path) {
    if (SIGN_IN_HOSTS.some(function (rule) { return rule.test(host); })) return true;
    if (SIGN_IN_PATH.test(path)) return true;
    if (SOCIAL_HOST.test(host) && SOCIAL_DIALOG_PATH.test(path)) return true;
    return SINGLE_SIGN_ON_PATHS.some(function (rule) { return rule.test(path); });
  }

  // Only the host and the path count: a sign-in address in the query does not make one.
  function matchesAuthUrl(address, base) {
    if (base === undefined) base = window.location.href;
    let url;
    try {
      url = new URL(address, base);
    } catch (error) {
      return false;
    }
    const matched = isSignInAddress(url.hostname.toLowerCase(), url.pathname.toLowerCase());
    if (matched) console.log('[Vorn] OAuth URL detected:', address);
    return matched;
  }

  // Each calls the rules above directly, not through `window`, where a page may replace them.
  window.matchesAuthUrl = matchesAuthUrl;

  window.isAuthLink = function (address) {
    return matchesAuthUrl(address, window.location.href);
  };

  window.isAuthPopup = function (address, name) {
    if (SIGN_IN_WINDOW_NAMES.indexOf(name) !== -1) return true;
    return matchesAuthUrl(address);
  };
})();
