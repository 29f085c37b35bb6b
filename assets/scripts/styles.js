// Page styles: hides the document's scrollbar, tidies a few well-known sites, and under a
// hidden title bar styles the drag strip and makes room for the window buttons.
(function () {
  'use strict';
  if (window.__vornStylesInstalled) return;
  window.__vornStylesInstalled = true;
  // Taken now, before any script of the page: a page's own functions of these names change nothing.
  const injectStyle = typeof window.__VORN_INJECT_STYLE__ === 'function' ? window.__VORN_INJECT_STYLE__ : null;
  const hasImmersiveHeader = typeof window.hasImmersiveHeader === 'function' ? window.hasImmersiveHeader : null;

  const CONTENT_STYLE_ID = 'vorn-content-style';
  const TOP_PADDING_STYLE_ID = 'vorn-top-padding-style';
  const SCROLLBAR_RULE = 'html::-webkit-scrollbar { display: none !important; }';
  const DRAG_STRIP_RULES =
    '#vorn-top-dom { position: fixed !important; top: 0 !important; left: 0 !important;' +
    ' width: 100% !important; height: 20px !important; background: transparent !important;' +
    ' z-index: 99999 !important; -webkit-app-region: drag; -webkit-user-select: none !important;' +
    ' user-select: none !important; cursor: grab !important; }\n' +
    '#vorn-top-dom:active { cursor: grabbing !important; }';

  // `content`: rules for the page itself. `immersive`: room for the window buttons when the
  // title bar is hidden.
  const siteStyles = [
    {
      hosts: ['chatgpt.com', 'chat.openai.com'],
      immersive: '#page-header { margin-left: 84px !important; }',
    },
    {
      hosts: ['claude.ai'],
      immersive: 'nav[aria-label] { padding-top: 20px !important; }',
    },
    {
      hosts: ['gemini.google.com'],
      content: 'hallucination-disclaimer { display: none !important; }',
      immersive: 'top-bar-actions { margin-left: 76px !important; }',
    },
    {
      hosts: ['kimi.com', 'kimi.moonshot.cn'],
      content: '[class*="download-app"], [class*="app-download"] { display: none !important; }',
      immersive: '.sidebar, aside { padding-top: 24px !important; }',
    },
    {
      hosts: ['x.com', 'twitter.com'],
      content:
        '[data-testid="sidebarColumn"] [aria-label="Subscribe to Premium"],' +
        ' [data-testid="sidebarColumn"] aside[aria-label="Who to follow"],' +
        ' [data-testid="placementTracking"] { display: none !important; }',
      immersive: 'header[role="banner"] > div { padding-top: 20px !important; }',
    },
    {
      hosts: ['weibo.com', 'weibo.cn'],
      content: '[class*="TipsAd"], [class*="_ad_"], .woo-box-flex [ad-id] { display: none !important; }',
    },
    {
      hosts: ['youtube.com'],
      content:
        '#masthead-ad, ytd-banner-promo-renderer, ytd-ad-slot-renderer, ytd-in-feed-ad-layout-renderer,' +
        ' ytd-promoted-sparkles-web-renderer, ytd-statement-banner-renderer { display: none !important; }',
    },
    {
      hosts: ['notion.so', 'notion.site'],
      immersive: '.notion-sidebar-container, .notion-topbar { padding-top: 10px !important; }',
    },
    {
      hosts: ['keep.google.com'],
      immersive: 'header[role="banner"] { margin-left: 76px !important; }',
    },
    {
      hosts: ['excalidraw.com'],
      immersive: '.App-menu_top { margin-top: 20px !important; }',
    },
    {
      hosts: ['web.telegram.org'],
      immersive: '#column-left .sidebar-header, .sidebar-header { padding-top: 30px !important; }',
    },
    {
      hosts: ['monkeytype.com'],
      content: 'footer { display: none !important; }',
    },
    {
      hosts: ['news.ycombinator.com'],
      content: '#hnmain { max-width: 1000px !important; margin: 0 auto !important; }',
    },
  ];

  function matchesHost(host, listed) {
    return host === listed || host.slice(-(listed.length + 1)) === '.' + listed;
  }

  function selectedEntries(host) {
    return siteStyles.filter(function (entry) {
      return entry.hosts.some(function (listed) {
        return matchesHost(host, listed);
      });
    });
  }

  function textsOf(entries, key) {
    return entries
      .map(function (entry) {
        return entry[key];
      })
      .filter(Boolean);
  }

  function inject(css, id) {
    if (injectStyle) return injectStyle(css, id);
    const style = document.createElement('style');
    style.id = id;
    style.textContent = css;
    document.head.appendChild(style);
    return style;
  }

  function applyStyles() {
    const config = window.vornConfig || {};
    const entries = selectedEntries(location.hostname);
    const siteStylesOn = config.site_styles !== false;
    const content = [SCROLLBAR_RULE].concat(siteStylesOn ? textsOf(entries, 'content') : []);
    inject(content.join('\n'), CONTENT_STYLE_ID);
    if (hasImmersiveHeader && hasImmersiveHeader(config)) {
      const onMac = /mac/i.test(navigator.userAgent);
      const top = (onMac ? textsOf(entries, 'immersive') : []).concat([DRAG_STRIP_RULES]);
      inject(top.join('\n'), TOP_PADDING_STYLE_ID);
    }
  }

  window.addEventListener('DOMContentLoaded', function () {
    try {
      applyStyles();
    } catch (error) {
      console.log('[Vorn] Failed to apply page styles:', error);
    }
  });
})();
