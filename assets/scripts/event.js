// Page behaviour of the main frame: zoom, keys, plain-text paste, the drag strip, the context menu,
// the deferred close, the page side of downloads, notifications and the badge, and the link and
// popup policy.
//
// Order of work: the helpers, all inside one closure so that a site can neither see nor replace
// them; then the page API put on `window` (the functions the native side calls by name and the
// ones the site may use); then the deferred close and the listeners that must exist before the
// site's own scripts, then the start handler on DOMContentLoaded. The guard keeps a second run in
// the same document from installing twice.
(function () {
  'use strict';

  // The link functions of links.js and the sign-in rules, taken when this script runs at the
  // document's start, before any script of the page: a page that declares its own function of one
  // of these names, or puts one on `window`, changes nothing of the program's routing.
  const vornLinks = {
    createInternalUrlMatcher: typeof createInternalUrlMatcher === 'function' ? createInternalUrlMatcher : null,
    requestsPopupWindow: typeof requestsPopupWindow === 'function' ? requestsPopupWindow : null,
    normalizePopupUrl: typeof normalizePopupUrl === 'function' ? normalizePopupUrl : null,
    handleProtocolLinkClick: typeof handleProtocolLinkClick === 'function' ? handleProtocolLinkClick : null,
    isAuthLink: typeof window.isAuthLink === 'function' ? window.isAuthLink : null,
    isAuthPopup: typeof window.isAuthPopup === 'function' ? window.isAuthPopup : null,
  };

  // ---------------------------------------------------------------------------------------------
  // Shared helpers
  // ---------------------------------------------------------------------------------------------

  // A listener that never lets a failure reach the page (its window.onerror, its console as an
  // uncaught error): a page may replace the DOM functions these listeners call.
  function vornGuarded(what, handler) {
    return function (event) {
      try {
        return handler.call(this, event);
      } catch (error) {
        console.log('[Vorn] ' + what + ' failed:', error);
      }
    };
  }

  function vornConfigObject() {
    const config = window.vornConfig;
    return config && typeof config === 'object' ? config : {};
  }

  function vornNativeBridge() {
    const native = window.__VORN_NATIVE__;
    return native && typeof native === 'object' ? native : null;
  }

  // The bridge's invoke itself, or null when the page has none.
  function vornNativeInvoke() {
    const native = vornNativeBridge();
    const core = native && native.core;
    return core && typeof core.invoke === 'function' ? core.invoke : null;
  }

  function vornCurrentWindow() {
    const native = vornNativeBridge();
    const windows = native && native.window;
    if (!windows || typeof windows.getCurrentWindow !== 'function') return null;
    return windows.getCurrentWindow();
  }

  // Calls a native command and ignores its outcome.
  function vornInvokeQuietly(command, args) {
    const invoke = vornNativeInvoke();
    if (!invoke) return;
    try {
      Promise.resolve(invoke(command, args)).catch(function () {});
    } catch (error) {
      // a bridge that throws instead of rejecting is ignored the same way
    }
  }

  function vornErrorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function getUserLanguage() {
    return navigator.language || navigator.userLanguage;
  }

  function isChineseLanguage(language) {
    if (language === undefined) language = getUserLanguage();
    if (!language) return false;
    language = String(language);
    return language.startsWith('zh') || language.includes('CN') || language.includes('TW') ||
      language.includes('HK');
  }

  function hasImmersiveHeader(config) {
    if (config === undefined) config = window.vornConfig || {};
    return !!config && config.hide_title_bar === true;
  }

  // ---------------------------------------------------------------------------------------------
  // Zoom and paste (called by name from the menu bar)
  // ---------------------------------------------------------------------------------------------

  const VORN_ZOOM_STORAGE_KEY = 'htmlZoom';
  const VORN_ZOOM_STEP = 10;
  const VORN_ZOOM_MIN = 30;
  const VORN_ZOOM_MAX = 200;
  const VORN_ZOOM_DEFAULT = 100;
  const VORN_PLAIN_PASTE_WINDOW_MS = 100;

  function vornZoomPercent(value) {
    const percent = parseFloat(value);
    return Number.isFinite(percent) ? percent : VORN_ZOOM_DEFAULT;
  }

  function vornStoredZoom() {
    try {
      return localStorage.getItem(VORN_ZOOM_STORAGE_KEY);
    } catch (error) {
      return null;
    }
  }

  function setZoom(zoom) {
    const percent = vornZoomPercent(zoom);
    vornInvokeQuietly('set_zoom', { percent: percent });
    try {
      localStorage.setItem(VORN_ZOOM_STORAGE_KEY, percent + '%');
    } catch (error) {
      console.log('[Vorn] Failed to store the zoom:', error);
    }
  }

  function zoomIn() {
    const percent = vornZoomPercent(vornStoredZoom() || VORN_ZOOM_DEFAULT + '%');
    setZoom(Math.min(percent + VORN_ZOOM_STEP, VORN_ZOOM_MAX) + '%');
  }

  function zoomOut() {
    const percent = vornZoomPercent(vornStoredZoom() || VORN_ZOOM_DEFAULT + '%');
    setZoom(Math.max(percent - VORN_ZOOM_STEP, VORN_ZOOM_MIN) + '%');
  }

  let vornPasteAsPlainText = false;
  let vornPasteTimer = null;

  function triggerPasteAsPlainText() {
    vornPasteAsPlainText = true;
    // A second request restarts the window instead of having the first one's timer cut it short.
    if (vornPasteTimer !== null) clearTimeout(vornPasteTimer);
    vornPasteTimer = setTimeout(function () {
      vornPasteAsPlainText = false;
      vornPasteTimer = null;
    }, VORN_PLAIN_PASTE_WINDOW_MS);
    try {
      document.execCommand('paste');
    } catch (error) {
      console.log('[Vorn] Paste failed:', error);
    }
  }

  function vornOnPaste(event) {
    if (!vornPasteAsPlainText) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const text = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
    if (text) document.execCommand('insertText', false, text);
  }

  // ---------------------------------------------------------------------------------------------
  // Navigation fallback
  // ---------------------------------------------------------------------------------------------

  const VORN_LOCAL_ASSET_ORIGIN = 'kiln://localhost';

  function vornHomeAddress() {
    const config = vornConfigObject();
    if (!config.url) return '';
    if (config.url_type === 'local') return VORN_LOCAL_ASSET_ORIGIN + '/' + config.url;
    return String(config.url);
  }

  function vornNavigateInPage(action) {
    if (action === 'reload') {
      window.location.reload();
    } else if (action === 'back') {
      window.history.back();
    } else if (action === 'forward') {
      window.history.forward();
    } else if (action === 'home') {
      const home = vornHomeAddress();
      if (home) window.location.href = home;
    }
  }

  function nativeNavigate(action) {
    const invoke = vornNativeInvoke();
    const inPage = function () {
      vornNavigateInPage(action);
    };
    if (!invoke) {
      inPage();
      return;
    }
    try {
      Promise.resolve(invoke('webview_navigate', { action: action })).catch(inPage);
    } catch (error) {
      inPage();
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Deferred close
  // ---------------------------------------------------------------------------------------------

  const WINDOW_CLOSE_DELAY_MS = 150;

  // Lets a command call the closing page still has outstanding be answered before the page goes.
  function vornInstallDeferredClose() {
    const engineClose = window.close;
    let pending = false;
    window.close = function () {
      if (pending) return;
      pending = true;
      setTimeout(function () {
        pending = false;
        engineClose.call(window);
      }, WINDOW_CLOSE_DELAY_MS);
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Drag strip, scroll keys and the input-method Enter fix
  // ---------------------------------------------------------------------------------------------

  function vornStartDragging(currentWindow) {
    try {
      Promise.resolve(currentWindow.startDragging()).catch(function (error) {
        console.warn('[Vorn] Failed to start dragging:', error);
      });
    } catch (error) {
      console.warn('[Vorn] Failed to start dragging:', error);
    }
  }

  function vornToggleFullscreen(currentWindow) {
    return Promise.resolve()
      .then(function () {
        return currentWindow.isFullscreen();
      })
      .then(function (isFullscreen) {
        const element = document.fullscreenElement || document.webkitFullscreenElement;
        const exit = document.exitFullscreen || document.webkitExitFullscreen;
        if (element && typeof exit === 'function') return exit.call(document);
        return currentWindow.setFullscreen(!isFullscreen);
      })
      .catch(function (error) {
        console.warn('[Vorn] Failed to toggle native fullscreen:', error);
      });
  }

  function vornSetUpDragStrip(currentWindow) {
    let strip = document.getElementById('vorn-top-dom');
    if (!strip && hasImmersiveHeader() && document.body) {
      strip = document.createElement('div');
      strip.id = 'vorn-top-dom';
      document.body.appendChild(strip);
    }
    if (!strip) return;
    strip.addEventListener('touchstart', vornGuarded('Dragging', function () {
      vornStartDragging(currentWindow);
    }));
    strip.addEventListener('mousedown', vornGuarded('Dragging', function (event) {
      event.preventDefault();
      if (event.buttons === 1 && event.detail !== 2) vornStartDragging(currentWindow);
    }));
    strip.addEventListener('dblclick', vornGuarded('Fullscreen toggle', function () {
      vornToggleFullscreen(currentWindow);
    }));
  }

  function vornOnScrollKey(event) {
    if (!event.metaKey) return;
    if (event.key === 'ArrowUp') {
      event.preventDefault();
      window.scrollTo(0, 0);
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      window.scrollTo(0, document.body ? document.body.scrollHeight : 0);
    }
  }

  // Enter that confirms an input-method candidate must not submit or send; the input method still
  // gets it because the default action stays.
  function vornOnImeKeydown(event) {
    if ((event.key === 'Enter' && event.keyCode === 229) || event.key === 'Process') event.stopPropagation();
  }

  // ---------------------------------------------------------------------------------------------
  // Downloads
  // ---------------------------------------------------------------------------------------------

  const DOWNLOADABLE_FILE_EXTENSIONS = {
    documents: ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'txt', 'rtf', 'odt', 'ods', 'odp', 'pages',
      'numbers', 'key', 'epub', 'mobi'],
    archives: ['zip', 'rar', '7z', 'tar', 'gz', 'gzip', 'bz2', 'xz', 'lzma', 'deb', 'rpm', 'pkg', 'msi', 'exe',
      'dmg', 'apk', 'ipa'],
    data: ['csv', 'sql', 'db', 'sqlite'],
    scripts: ['sh', 'bat', 'ps1'],
    fonts: ['ttf', 'otf', 'woff', 'woff2', 'eot'],
    design: ['ai', 'psd', 'sketch', 'fig', 'xd'],
    system: ['iso', 'img', 'bin', 'torrent', 'jar', 'war', 'indd', 'fla', 'swf', 'raw'],
  };

  const PREVIEWABLE_MEDIA_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'tiff', 'tif', 'avif',
    'heic', 'heif', 'mp4', 'webm', 'mov', 'm4v', 'mkv', 'avi', 'ogv', 'mp3', 'wav', 'ogg', 'flac', 'aac', 'm4a'];

  const DOWNLOAD_PATH_PATTERNS = ['/download/'];

  const VORN_DOWNLOAD_QUERY_HINTS = ['download', 'attachment'];

  const VORN_DOWNLOAD_EXTENSION_SET = new Set(
    Object.keys(DOWNLOADABLE_FILE_EXTENSIONS).reduce(function (all, category) {
      return all.concat(DOWNLOADABLE_FILE_EXTENSIONS[category]);
    }, []));

  const VORN_DOWNLOAD_REFUSED = /^(?:Command )?download_file not allowed\b/;

  function getExtension(address) {
    try {
      const path = new URL(address).pathname.toLowerCase();
      const dot = path.lastIndexOf('.');
      return dot === -1 ? '' : path.slice(dot + 1);
    } catch (error) {
      return '';
    }
  }

  function isPreviewableMedia(address) {
    return PREVIEWABLE_MEDIA_EXTENSIONS.indexOf(getExtension(address)) !== -1;
  }

  function isDownloadableFile(address) {
    let url;
    try {
      url = new URL(address);
    } catch (error) {
      return false;
    }
    if (isPreviewableMedia(address)) return false;
    for (let i = 0; i < VORN_DOWNLOAD_QUERY_HINTS.length; i++) {
      if (url.searchParams.has(VORN_DOWNLOAD_QUERY_HINTS[i])) return true;
    }
    if (VORN_DOWNLOAD_EXTENSION_SET.has(getExtension(address))) return true;
    const path = url.pathname.toLowerCase();
    return DOWNLOAD_PATH_PATTERNS.some(function (fragment) {
      return path.includes(fragment);
    });
  }

  // A decoded segment that could escape a folder or upset a file system keeps its encoded form.
  function decodeFilenameSegment(segment) {
    let decoded;
    try {
      decoded = decodeURIComponent(segment);
    } catch (error) {
      return segment;
    }
    return /[\\/:*?"<>|\p{Cc}\p{Cf}]/u.test(decoded) ? segment : decoded;
  }

  function vornTimeForName() {
    return new Date().toISOString().replace(/[:.]/g, '-');
  }

  function vornImageExtensionOf(address) {
    if (address.startsWith('data:image/')) {
      let subtype = address.slice('data:image/'.length);
      const end = subtype.search(/[;,]/);
      if (end !== -1) subtype = subtype.slice(0, end);
      subtype = subtype.split('+')[0];
      return subtype === 'jpeg' ? 'jpg' : subtype;
    }
    if (address.includes('jpg') || address.includes('jpeg')) return 'jpg';
    const known = ['png', 'gif', 'webp', 'svg'];
    for (let i = 0; i < known.length; i++) {
      if (address.includes(known[i])) return known[i];
    }
    return 'png';
  }

  function getFilenameFromUrl(address) {
    let url;
    try {
      url = new URL(address);
    } catch (error) {
      return 'image-' + vornTimeForName() + '.png';
    }
    const path = url.pathname;
    const name = decodeFilenameSegment(path.slice(path.lastIndexOf('/') + 1));
    if (name && name.includes('.')) return name;
    return 'image-' + vornTimeForName() + '.' + vornImageExtensionOf(String(address));
  }

  function showDownloadError(filename) {
    const chinese = isChineseLanguage();
    const title = chinese ? '\u4e0b\u8f7d\u9519\u8bef' : 'Download Error';
    const message = (chinese ? '\u4e0b\u8f7d\u5931\u8d25: ' : 'Download failed: ') + filename;
    try {
      if (typeof Notification === 'function' && Notification.permission === 'granted') {
        new Notification(title, { body: message });
        return;
      }
    } catch (error) {
      // fall through to the console
    }
    console.log(message);
  }

  function vornIsBlobOrData(address) {
    return typeof address === 'string' && /^(?:blob|data):/i.test(address);
  }

  // An address made absolute against the page. "blob:" and "data:" addresses stay as they are; one
  // that cannot be resolved is returned unchanged.
  function vornResolveAddress(address) {
    if (vornIsBlobOrData(address)) return address;
    try {
      return new URL(address, window.location.href).href;
    } catch (error) {
      return address;
    }
  }

  // Links the script created for engine downloads, whichever set of routines made them; the link
  // routing leaves their clicks alone. Held weakly, so removed links are forgotten.
  const vornOwnDownloadLinks = new WeakSet();

  // The download routines of one document. The start handler makes them once; the link routing and
  // the context menu share them.
  function vornCreateDownloadRoutines(invoke) {
    const ownLinks = vornOwnDownloadLinks;

    function isOwnLink(link) {
      return ownLinks.has(link);
    }

    function isSameOrigin(address) {
      try {
        return new URL(address, window.location.href).origin === window.location.origin;
      } catch (error) {
        return false;
      }
    }

    // The engine drops a link download when another navigation of the page follows before it has
    // turned into a download, so hidden-link clicks are spaced out.
    const ENGINE_DOWNLOAD_GAP_MS = 250;
    const engineQueue = [];

    function triggerNativeDownload(address, filename) {
      engineQueue.push({ address: address, filename: filename });
      if (engineQueue.length === 1) startNextEngineDownload();
    }

    function startNextEngineDownload() {
      const next = engineQueue[0];
      try {
        clickHiddenLink(next.address, next.filename);
      } catch (error) {
        console.log('[Vorn] Engine download failed:', error);
      }
      setTimeout(function () {
        engineQueue.shift();
        if (engineQueue.length) startNextEngineDownload();
      }, ENGINE_DOWNLOAD_GAP_MS);
    }

    function clickHiddenLink(address, filename) {
      const link = document.createElement('a');
      link.href = address;
      link.setAttribute('download', filename || '');
      link.style.display = 'none';
      ownLinks.add(link);
      (document.body || document.documentElement).appendChild(link);
      link.click();
      link.remove();
    }

    function downloadFile(address, filename) {
      if (window.vornNativeDownloads === true && (vornIsBlobOrData(address) || isSameOrigin(address))) {
        triggerNativeDownload(address, filename);
        return Promise.resolve();
      }
      const params = {
        url: address,
        filename: filename,
        language: getUserLanguage(),
        user_agent: navigator.userAgent,
        page_url: window.location.href,
      };
      return Promise.resolve()
        .then(function () {
          if (!invoke) throw new Error('[Vorn] native bridge unavailable');
          return invoke('download_file', { params: params });
        })
        .then(
          function () {},
          function (error) {
            if (VORN_DOWNLOAD_REFUSED.test(vornErrorText(error))) {
              triggerNativeDownload(address, filename);
              return;
            }
            console.error('Failed to download file:', filename, error);
            showDownloadError(filename);
          });
    }

    function isDownloadRequired(link) {
      const attribute = link.getAttribute('download');
      return (attribute !== null && attribute !== '') || isDownloadableFile(link.href);
    }

    return {
      downloadFile: downloadFile,
      triggerNativeDownload: triggerNativeDownload,
      isBlobOrData: vornIsBlobOrData,
      isDownloadRequired: isDownloadRequired,
      isOwnLink: isOwnLink,
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Notifications and the badge
  // ---------------------------------------------------------------------------------------------

  const FOCUS_CLICK_WINDOW_MS = 60000;
  const MAX_TRACKED_NOTIFICATIONS = 200;
  const MAX_BADGE_COUNT = 99999;
  const BADGE_INDICATOR_LABEL = '\u2022';
  const NOTIFICATION_HANDLER_EVENTS = ['click', 'close', 'show', 'error'];

  function vornCanConstructEventTarget() {
    try {
      new EventTarget();
      return true;
    } catch (error) {
      return false;
    }
  }

  function vornDefineGlobal(target, name, value) {
    try {
      Object.defineProperty(target, name, { value: value, configurable: true, writable: true });
    } catch (error) {
      // a page that froze the name keeps its own
    }
  }

  // The text of an option, or its default when the option is null or undefined.
  function vornNotificationOption(options, key, fallback) {
    const value = options ? options[key] : undefined;
    return value === undefined || value === null ? fallback : value;
  }

  function vornNotificationIcon(options) {
    let icon = vornNotificationOption(options, 'icon', '');
    if (icon === '' || icon === false) return '';
    icon = String(icon);
    return icon.charAt(0) === '/' ? location.origin + icon : icon;
  }

  // Replaces the page's Notification and the badging functions with ones that reach the desktop.
  // Everything here lives for one page load.
  function vornInstallNotifications() {
    const native = vornNativeBridge();
    if (!native || !native.core || typeof native.core.invoke !== 'function') return;
    if (typeof EventTarget !== 'function' || typeof Event !== 'function') return;
    const invoke = vornNativeInvoke();
    const constructible = vornCanConstructEventTarget();

    const live = new Map();  // id -> notification, in the order raised
    const idOf = new WeakMap();
    const handlersOf = new WeakMap();
    let sequence = 0;
    let permission = 'granted';
    let pendingFocusClick = null;  // {id, at} where the native side cannot report clicks
    let interactions = 0;
    let pageManagedBadge = false;
    let autoBadgeActive = false;

    function dispatch(notification, type) {
      try {
        notification.dispatchEvent(new Event(type));
      } catch (error) {
        console.log('[Vorn] Notification event failed:', error);
      }
    }

    function forget(id) {
      live.delete(id);
      if (pendingFocusClick && pendingFocusClick.id === id) pendingFocusClick = null;
    }

    function withdraw(id) {
      const complain = function (error) {
        console.warn('[Vorn] Failed to withdraw notification:', error);
      };
      try {
        Promise.resolve(invoke('close_notification', { id: id })).catch(complain);
      } catch (error) {
        complain(error);
      }
    }

    function close(notification) {
      const id = idOf.get(notification);
      if (id === undefined || live.get(id) !== notification) return;
      forget(id);
      withdraw(id);
      // Not from inside the constructor that replaces it: a close listener may raise a new one.
      setTimeout(function () {
        dispatch(notification, 'close');
      }, 0);
    }

    function countOnBadge() {
      if (pageManagedBadge) return;
      autoBadgeActive = true;
      vornInvokeQuietly('increment_dock_badge', {});
    }

    function onInteraction() {
      interactions += 1;
      pendingFocusClick = null;
      if (autoBadgeActive && !pageManagedBadge) {
        autoBadgeActive = false;
        vornInvokeQuietly('clear_dock_badge', {});
      }
    }

    function onWindowFocus() {
      const pending = pendingFocusClick;
      pendingFocusClick = null;
      interactions += 1;
      if (pending && Date.now() - pending.at <= FOCUS_CLICK_WINDOW_MS) clickNotification(pending.id);
    }

    function clickNotification(id) {
      const notification = live.get(String(id));
      if (!notification) return;
      pendingFocusClick = null;
      dispatch(notification, 'click');
    }

    function send(notification, id) {
      const raisedAt = Date.now();
      const interactionsAtStart = interactions;
      const number = sequence;
      let background = true;
      try {
        background = !document.hasFocus();
      } catch (error) {
        // counts as background when it cannot be asked
      }
      pendingFocusClick = null;
      const params = {
        id: id,
        title: notification.title,
        body: notification.body,
        icon: notification.icon,
        silent: notification.silent,
      };
      const onReply = function (outcome) {
        if (live.get(id) !== notification) {
          withdraw(id);
          return;
        }
        const unread = interactions === interactionsAtStart;
        if (outcome && outcome.suppressed) {
          // Another window showed it; this one can never be clicked.
          forget(id);
          if (unread && !pageManagedBadge) autoBadgeActive = true;
          return;
        }
        const nativeClick = !!(outcome && outcome.nativeClick);
        if (unread && number === sequence && background && !nativeClick) pendingFocusClick = { id: id, at: raisedAt };
        dispatch(notification, 'show');
        if (unread) countOnBadge();
      };
      const onFailure = function () {
        if (live.get(id) !== notification) return;
        forget(id);
        dispatch(notification, 'error');
      };
      try {
        Promise.resolve(invoke('send_notification', { params: params })).then(onReply, onFailure);
      } catch (error) {
        onFailure(error);
      }
    }

    // With the prototype of `constructor`, so that a page's subclass stays itself.
    function makeTarget(constructor) {
      if (constructible) return Reflect.construct(EventTarget, [], constructor);
      // An engine whose EventTarget cannot be constructed still dispatches on a fragment.
      const fragment = document.createDocumentFragment();
      Object.setPrototypeOf(fragment, constructor.prototype);
      return fragment;
    }

    function VornNotification(title, options) {
      if (!new.target) throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
      const notification = makeTarget(new.target);
      notification.title = title === undefined ? '' : String(title);
      notification.body = String(vornNotificationOption(options, 'body', ''));
      notification.tag = String(vornNotificationOption(options, 'tag', ''));
      notification.data = vornNotificationOption(options, 'data', null);
      notification.dir = String(vornNotificationOption(options, 'dir', 'auto'));
      notification.lang = String(vornNotificationOption(options, 'lang', ''));
      notification.silent = !!vornNotificationOption(options, 'silent', false);
      notification.requireInteraction = !!vornNotificationOption(options, 'requireInteraction', false);
      notification.timestamp = vornNotificationOption(options, 'timestamp', Date.now());
      notification.icon = vornNotificationIcon(options);

      sequence += 1;
      const id = 'vorn-' + sequence + '-' + Math.random().toString(36).slice(2, 10);
      idOf.set(notification, id);

      if (notification.tag) {
        live.forEach(function (other) {
          if (other.tag === notification.tag) close(other);
        });
      }
      live.set(id, notification);
      while (live.size > MAX_TRACKED_NOTIFICATIONS) close(live.values().next().value);
      send(notification, id);
      return notification;
    }

    VornNotification.prototype = Object.create(EventTarget.prototype, {
      constructor: { value: VornNotification, configurable: true, writable: true },
    });
    Object.setPrototypeOf(VornNotification, EventTarget);
    VornNotification.prototype.close = function () {
      close(this);
    };
    NOTIFICATION_HANDLER_EVENTS.forEach(function (type) {
      Object.defineProperty(VornNotification.prototype, 'on' + type, {
        configurable: true,
        get: function () {
          const handlers = handlersOf.get(this);
          return (handlers && handlers[type]) || null;
        },
        set: function (handler) {
          let handlers = handlersOf.get(this);
          if (!handlers) handlersOf.set(this, (handlers = {}));
          if (handlers[type]) this.removeEventListener(type, handlers[type]);
          handlers[type] = typeof handler === 'function' ? handler : null;
          if (handlers[type]) this.addEventListener(type, handlers[type]);
        },
      });
    });
    VornNotification.requestPermission = function (callback) {
      if (typeof callback === 'function') {
        try {
          callback(permission);
        } catch (error) {
          console.log('[Vorn] Notification permission callback failed:', error);
        }
      }
      return Promise.resolve(permission);
    };
    Object.defineProperty(VornNotification, 'permission', {
      configurable: true,
      get: function () {
        return permission;
      },
      set: function (value) {
        permission = value;
      },
    });

    function badgeCall(command, args) {
      return Promise.resolve()
        .then(function () {
          return invoke(command, args);
        })
        .then(
          function () {},
          function () {}
        );
    }

    function setAppBadge(count) {
      if (count === undefined) {
        pageManagedBadge = true;
        return badgeCall('set_dock_badge_label', { label: BADGE_INDICATOR_LABEL });
      }
      if (typeof count !== 'number' || !isFinite(count)) {
        return Promise.reject(new TypeError('Badge count must be a finite number.'));
      }
      const whole = Math.floor(count);
      autoBadgeActive = false;
      if (whole <= 0) {
        pageManagedBadge = false;
        return badgeCall('clear_dock_badge', {});
      }
      pageManagedBadge = true;
      return badgeCall('set_dock_badge', { count: Math.min(whole, MAX_BADGE_COUNT) });
    }

    function clearAppBadge() {
      pageManagedBadge = false;
      autoBadgeActive = false;
      return badgeCall('clear_dock_badge', {});
    }

    vornDefineGlobal(window, 'Notification', VornNotification);
    vornDefineGlobal(window, '__vornNotificationClick', clickNotification);
    vornDefineGlobal(navigator, 'setAppBadge', setAppBadge);
    vornDefineGlobal(navigator, 'clearAppBadge', clearAppBadge);
    document.addEventListener('click', vornGuarded('Badge interaction', onInteraction), true);
    document.addEventListener('keydown', vornGuarded('Badge interaction', onInteraction), true);
    window.addEventListener('focus', vornGuarded('Badge focus', onWindowFocus));
  }

  // ---------------------------------------------------------------------------------------------
  // Link and popup policy
  // ---------------------------------------------------------------------------------------------

  const VORN_FRAME_LINK_TYPE = 'vorn:frame-external-link';
  const VORN_FRAME_LINK_PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];
  const VORN_SIGN_IN_POPUP_FEATURES = 'width=1200,height=800,scrollbars=yes,resizable=yes';
  // Its sign-in page needs a real popup window that can answer its opener.
  const VORN_DEVICE_ACCOUNT_HOST = 'appleid.apple.com';

  // Frame links that arrived before the page's content loaded, and the route that takes them after.
  let vornFrameLinkQueue = [];
  let vornFrameLinkRoute = null;

  function vornIsProtocolLink(address) {
    return /^(?:mailto|tel):/i.test(address);
  }

  function vornHostOf(address) {
    try {
      return new URL(address).hostname.toLowerCase();
    } catch (error) {
      return '';
    }
  }

  function vornCancelClick(event, stopOtherListeners) {
    event.preventDefault();
    if (stopOtherListeners) event.stopImmediatePropagation();
  }

  // Hands an address to the system's handler through the shell opener.
  function vornOpenExternally(address) {
    if (vornIsBlobOrData(address)) {
      console.warn('Cannot open special URL with shell:', address);
      return;
    }
    const failed = function (error) {
      console.error('Failed to open URL with shell:', address, error);
    };
    try {
      const native = vornNativeBridge();
      if (!native || !native.shell || typeof native.shell.open !== 'function') {
        throw new Error('[Vorn] native bridge unavailable');
      }
      Promise.resolve(native.shell.open(address)).catch(failed);
    } catch (error) {
      failed(error);
    }
  }

  function vornIsDescendantFrame(candidate, frames) {
    for (let i = 0; i < frames.length; i++) {
      if (frames[i] === candidate || vornIsDescendantFrame(candidate, frames[i].frames)) return true;
    }
    return false;
  }

  // A frame may only ask for an absolute web, mail or phone address, and only from inside this page.
  function vornCheckedFrameLink(source, address) {
    if (!source || source === window || !vornIsDescendantFrame(source, window.frames)) return null;
    let url;
    try {
      url = new URL(address);
    } catch (error) {
      return null;
    }
    return VORN_FRAME_LINK_PROTOCOLS.indexOf(url.protocol) === -1 ? null : url.href;
  }

  function vornTakeFrameLink(source, address) {
    try {
      const checked = vornCheckedFrameLink(source, address);
      if (!checked) return;
      if (vornFrameLinkRoute) vornFrameLinkRoute(checked);
      else vornFrameLinkQueue.push({ source: source, address: address });
    } catch (error) {
      console.log('[Vorn] Failed to route frame link:', error);
    }
  }

  function vornInstallFrameLinkReceiver() {
    window.addEventListener('message', function (event) {
      try {
        const data = event.data;
        if (!data || typeof data !== 'object' || data.type !== VORN_FRAME_LINK_TYPE) return;
        if (typeof data.url !== 'string') return;
        vornTakeFrameLink(event.source, data.url);
      } catch (error) {
        console.log('[Vorn] Failed to route frame link:', error);
      }
    });
    window.addEventListener('pagehide', vornGuarded('Frame links', function () {
      vornFrameLinkQueue = [];
    }));
  }

  function vornStartFrameLinkRoute(route) {
    vornFrameLinkRoute = route;
    const waiting = vornFrameLinkQueue;
    vornFrameLinkQueue = [];
    waiting.forEach(function (entry) {
      vornTakeFrameLink(entry.source, entry.address);
    });
  }

  // The link policy of one document: configuration, the internal test, the engine's window.open
  // and the held new-tab link.
  function vornCreateLinkPolicy(config, downloads) {
    const matcher = vornLinks.createInternalUrlMatcher(config.internal_url_regex);
    const engineOpen = window.open;
    return {
      newWindow: config.new_window === true,
      forceInternal: config.force_internal_navigation === true,
      downloads: downloads,
      held: null,
      isInternal: function (address) {
        return matcher(address, window.location.href);
      },
      openWithEngine: function (address, name, features) {
        return engineOpen.call(window, address, name, features);
      },
    };
  }

  function vornSignInNavigation(policy, address, name, features) {
    if (name === 'AppleAuthentication' || vornHostOf(address) === VORN_DEVICE_ACCOUNT_HOST) {
      const popup = policy.openWithEngine(address, name, features);
      if (popup) return popup;
    }
    const text = String(address).trim().toLowerCase();
    if (text && text !== 'about:blank') {
      window.location.href = address;
      return window;
    }
    const opened = policy.openWithEngine(address, name, features);
    if (opened) return opened;
    window.location.href = address;
    return window;
  }

  // A new-tab link the page may still handle itself; the finisher below completes it.
  function vornHoldLinkForPage(policy, event, link, address) {
    const had = link.getAttribute('target');
    link.setAttribute('target', '_self');
    if (address && !policy.newWindow) {
      // An unhandled click now navigates the current window.
      policy.held = null;
      return;
    }
    policy.held = { event: event, link: link, address: address };
    setTimeout(function () {
      link.setAttribute('target', had);
    }, 0);
  }

  // A link that had no address when it was clicked, with the address the page gave it since.
  function vornRouteLateLink(policy, event, link) {
    let url;
    try {
      url = new URL(link.href);
    } catch (error) {
      return;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return;
    const address = url.href;
    if (policy.forceInternal || vornLinks.isAuthLink(address)) {
      event.preventDefault();
      window.location.href = address;
    } else if (policy.isInternal(address)) {
      if (!policy.newWindow) return;
      event.preventDefault();
      policy.openWithEngine(address, '_blank');
    } else {
      event.preventDefault();
      vornOpenExternally(address);
    }
  }

  function vornFinishHeldClick(policy, event) {
    const held = policy.held;
    policy.held = null;
    if (!held || held.event !== event || event.defaultPrevented) return;
    if (held.address) {
      event.preventDefault();
      policy.openWithEngine(held.address, '_blank');
      return;
    }
    vornRouteLateLink(policy, event, held.link);
  }

  function vornRouteNewTabLink(policy, event, link, address, stopOthersWhenExternal) {
    if (policy.forceInternal) {
      vornCancelClick(event, true);
      window.location.href = address;
    } else if (policy.isInternal(address)) {
      vornHoldLinkForPage(policy, event, link, address);
    } else {
      vornCancelClick(event, stopOthersWhenExternal);
      vornOpenExternally(address);
    }
  }

  // Decides a click in the capture phase, before the handlers of the link and its ancestors.
  function vornRouteLinkClick(policy, event) {
    const target = event.target;
    if (!target || typeof target.closest !== 'function') return;
    const link = target.closest('a');
    if (!link || typeof link.href !== 'string' || policy.downloads.isOwnLink(link)) return;
    const linkTarget = (link.getAttribute('target') || '').toLowerCase();
    if (!link.hasAttribute('href')) {
      if (linkTarget === '_blank') vornHoldLinkForPage(policy, event, link, null);
      return;
    }
    const address = link.href;
    const written = link.getAttribute('href').trim().toLowerCase();
    if (!address || written.startsWith('javascript:') || written.startsWith('#')) return;
    if (vornIsProtocolLink(address)) return;

    if (vornLinks.isAuthLink(address)) {
      console.log('[Vorn] Handling OAuth navigation in-app:', address);
      vornCancelClick(event, true);
      if (policy.newWindow) vornSignInNavigation(policy, address, '_blank', VORN_SIGN_IN_POPUP_FEATURES);
      else window.location.href = address;
      return;
    }
    if (linkTarget === '_blank' || linkTarget === '_new') {
      vornRouteNewTabLink(policy, event, link, address, linkTarget === '_blank');
      return;
    }
    if (policy.downloads.isDownloadRequired(link)) {
      if (policy.downloads.isBlobOrData(address)) return;
      vornCancelClick(event, true);
      policy.downloads.downloadFile(address, link.getAttribute('download') || getFilenameFromUrl(address));
      return;
    }
    if (linkTarget !== '' && linkTarget !== '_self') return;
    if (isPreviewableMedia(address) || policy.isInternal(address) || policy.forceInternal) return;
    vornCancelClick(event, true);
    vornOpenExternally(address);
  }

  function vornResolveAgainst(address, base) {
    try {
      return new URL(address, base).href;
    } catch (error) {
      return null;
    }
  }

  // A sized popup for a sign-in page, or for the site itself while new windows are off, opens as a
  // real window straight away so that it keeps its opener.
  function vornOpenSizedPopup(policy, text, name, features) {
    if (!vornLinks.requestsPopupWindow(name, features)) return null;
    const resolved = vornResolveAgainst(text, window.location.href) || '';
    if (!/^https?:/i.test(resolved)) return null;
    if (!vornLinks.isAuthPopup(resolved, name) && (policy.newWindow || !policy.isInternal(resolved))) return null;
    return policy.openWithEngine(resolved, name, features) || null;
  }

  function vornRoutedWindowOpen(policy, url, name, features) {
    const address = vornLinks.normalizePopupUrl(url);
    const text = String(address).trim();
    // A two-stage popup needs its own window proxy.
    if (/^about:blank(?:[?#]|$)/i.test(text)) return policy.openWithEngine(address, name, features);
    if (text.startsWith('#')) {
      window.location.href = new URL(text, window.location.href).href;
      return window;
    }
    if (/^javascript:/i.test(text)) return policy.openWithEngine(address, name, features);
    const popup = vornOpenSizedPopup(policy, text, name, features);
    if (popup) return popup;
    const base = window.location.origin + window.location.pathname;
    if (vornLinks.isAuthPopup(text, name)) {
      return vornSignInNavigation(policy, vornResolveAgainst(text, base) || text, name, features);
    }
    const resolved = vornResolveAgainst(text, base);
    if (!resolved) return policy.openWithEngine(address, name, features);
    if (!policy.isInternal(resolved)) {
      if (policy.forceInternal) return policy.openWithEngine(resolved, name, features);
      vornOpenExternally(resolved);
      return null;
    }
    if (policy.newWindow) return policy.openWithEngine(resolved, name, features);
    window.location.href = resolved;
    return window;
  }

  function vornRouteFrameLink(policy, address) {
    if (policy.forceInternal || policy.isInternal(address) || vornLinks.isAuthLink(address)) return;
    vornOpenExternally(address);
  }

  function vornInstallLinkPolicy(config, downloads) {
    const missing = Object.keys(vornLinks).some(function (name) {
      return vornLinks[name] === null;
    });
    if (missing || typeof window.open !== 'function') {
      console.log('[Vorn] Link functions missing; links stay with the engine');
      return;
    }
    const policy = vornCreateLinkPolicy(config, downloads);
    const guarded = vornGuarded;

    window.addEventListener('click', guarded('Protocol link', function (event) {
      vornLinks.handleProtocolLinkClick(event, vornOpenExternally);
    }));
    window.addEventListener('click', guarded('New-tab link', function (event) {
      vornFinishHeldClick(policy, event);
    }));
    document.addEventListener('click', guarded('Link routing', function (event) {
      vornRouteLinkClick(policy, event);
    }), true);

    try {
      window.open = function open(url, name, features) {
        try {
          return vornRoutedWindowOpen(policy, url, name, features);
        } catch (error) {
          console.log('[Vorn] window.open routing failed:', error);
          return policy.openWithEngine(url, name, features);
        }
      };
    } catch (error) {
      // A page that made window.open read-only keeps its own; the rest still starts.
      console.log('[Vorn] window.open cannot be replaced:', error);
    }

    vornStartFrameLinkRoute(function (address) {
      vornRouteFrameLink(policy, address);
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Context menu for links and media
  // ---------------------------------------------------------------------------------------------

  const MENU_CONFIG = {
    id: 'vorn-context-menu',
    minWidth: '120px',
    borderRadius: '6px',
    fontSize: '13px',
    zIndex: '999999',
    fontFamily: "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif",
    itemPadding: '8px 16px',
    itemLineHeight: '1.2',
    itemBorderRadius: '3px',
    itemTransition: 'background-color 0.1s ease',
  };

  const MENU_THEMES = {
    dark: {
      background: '#2d2d2d',
      border: '1px solid #404040',
      color: '#ffffff',
      shadow: '0 4px 16px rgba(0, 0, 0, 0.4)',
      hoverBackground: '#404040',
    },
    light: {
      background: '#ffffff',
      border: '1px solid #e0e0e0',
      color: '#333333',
      shadow: '0 4px 16px rgba(0, 0, 0, 0.15)',
      hoverBackground: '#d0d0d0',
    },
  };

  // Texts beyond ASCII are written as escapes: one such character makes the engine keep and parse
  // the whole script as 16-bit text, which costs every page.
  const VORN_MENU_TEXTS = {
    en: {
      downloadImage: 'Download Image',
      downloadVideo: 'Download Video',
      downloadFile: 'Download File',
      copyAddress: 'Copy Address',
      openInBrowser: 'Open in Browser',
    },
    zh: {
      downloadImage: '\u4e0b\u8f7d\u56fe\u7247',
      downloadVideo: '\u4e0b\u8f7d\u89c6\u9891',
      downloadFile: '\u4e0b\u8f7d\u6587\u4ef6',
      copyAddress: '\u590d\u5236\u5730\u5740',
      openInBrowser: '\u6d4f\u89c8\u5668\u6253\u5f00',
    },
  };

  // The address inside the first url() of a background-image value, quotes stripped.
  function vornBackgroundImageAddress(element) {
    const value = element && element.style ? element.style.backgroundImage : '';
    const match = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\)/i.exec(value || '');
    if (!match) return '';
    return match[1] !== undefined ? match[1] : match[2] !== undefined ? match[2] : match[3];
  }

  function vornFindMedia(target) {
    if (!target || target.nodeType !== Node.ELEMENT_NODE) return null;
    if (target instanceof HTMLImageElement) return target.src ? { kind: 'image', address: target.src } : null;
    if (target instanceof HTMLVideoElement) {
      const video = target.src || target.currentSrc;
      return video ? { kind: 'video', address: video } : null;
    }
    const own = vornBackgroundImageAddress(target);
    if (own) return { kind: 'image', address: own };
    const holder = target.closest('[style*="background-image"]');
    const held = holder ? vornBackgroundImageAddress(holder) : '';
    return held ? { kind: 'image', address: held } : null;
  }

  function vornFindLink(target) {
    if (!target || typeof target.closest !== 'function') return null;
    const link = target.closest('a[href]:not([href=""])');
    return link && link.href ? link : null;
  }

  function vornHideContextMenu() {
    const menu = document.getElementById(MENU_CONFIG.id);
    if (menu) menu.style.display = 'none';
  }

  function vornShowContextMenu(x, y, items) {
    const old = document.getElementById(MENU_CONFIG.id);
    if (old) old.remove();
    const dark = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches;
    const theme = dark ? MENU_THEMES.dark : MENU_THEMES.light;

    const menu = document.createElement('div');
    menu.id = MENU_CONFIG.id;
    Object.assign(menu.style, {
      position: 'fixed',
      left: x + 'px',
      top: y + 'px',
      background: theme.background,
      border: theme.border,
      boxShadow: theme.shadow,
      color: theme.color,
      borderRadius: MENU_CONFIG.borderRadius,
      minWidth: MENU_CONFIG.minWidth,
      fontFamily: MENU_CONFIG.fontFamily,
      fontSize: MENU_CONFIG.fontSize,
      zIndex: MENU_CONFIG.zIndex,
      padding: '4px 0',
      userSelect: 'none',
      webkitUserSelect: 'none',
    });

    items.forEach(function (item) {
      const entry = document.createElement('div');
      entry.textContent = item.label;
      Object.assign(entry.style, {
        padding: MENU_CONFIG.itemPadding,
        lineHeight: MENU_CONFIG.itemLineHeight,
        borderRadius: MENU_CONFIG.itemBorderRadius,
        transition: MENU_CONFIG.itemTransition,
        cursor: 'pointer',
        fontWeight: '400',
        whiteSpace: 'nowrap',
        margin: '2px 4px',
        border: 'none',
      });
      entry.addEventListener('mouseenter', vornGuarded('Context menu', function () {
        entry.style.background = theme.hoverBackground;
      }));
      entry.addEventListener('mouseleave', vornGuarded('Context menu', function () {
        entry.style.background = 'transparent';
      }));
      entry.addEventListener('click', function (event) {
        event.preventDefault();
        event.stopPropagation();
        try {
          item.action();
        } catch (error) {
          console.log('[Vorn] Context menu action failed:', error);
        }
        vornHideContextMenu();
      });
      menu.appendChild(entry);
    });

    document.body.appendChild(menu);
    // Keep the menu inside the window: open to the left and upwards near the far edges.
    const box = menu.getBoundingClientRect();
    if (box.right > window.innerWidth) menu.style.left = x - box.width + 'px';
    if (box.bottom > window.innerHeight) menu.style.top = y - box.height + 'px';
    return menu;
  }

  function vornInstallContextMenu(downloads) {
    const texts = isChineseLanguage() ? VORN_MENU_TEXTS.zh : VORN_MENU_TEXTS.en;

    function copyAddress(address) {
      if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') return;
      navigator.clipboard.writeText(address).catch(function () {});
    }

    function openInBrowser(address) {
      const native = vornNativeBridge();
      if (!native || !native.shell || typeof native.shell.open !== 'function') return;
      Promise.resolve(native.shell.open(address)).catch(function () {});
    }

    function downloadMedia(address) {
      const absolute = vornResolveAddress(address);
      const filename = getFilenameFromUrl(absolute) || 'image';
      if (vornIsBlobOrData(absolute)) downloads.triggerNativeDownload(absolute, filename);
      else downloads.downloadFile(absolute, filename);
    }

    function itemsFor(target) {
      const media = vornFindMedia(target);
      if (media) {
        // Background-image addresses arrive as written in the style; everything leaves absolute.
        const mediaAddress = vornResolveAddress(media.address);
        return [
          {
            label: media.kind === 'video' ? texts.downloadVideo : texts.downloadImage,
            action: function () { downloadMedia(mediaAddress); },
          },
          { label: texts.copyAddress, action: function () { copyAddress(mediaAddress); } },
          { label: texts.openInBrowser, action: function () { openInBrowser(mediaAddress); } },
        ];
      }
      const link = vornFindLink(target);
      if (!link) return null;
      const address = link.href;
      const items = [];
      if (isDownloadableFile(address)) {
        items.push({
          label: texts.downloadFile,
          action: function () { downloads.downloadFile(address, getFilenameFromUrl(address)); },
        });
      }
      items.push({ label: texts.copyAddress, action: function () { copyAddress(address); } });
      items.push({ label: texts.openInBrowser, action: function () { openInBrowser(address); } });
      return items;
    }

    document.addEventListener('contextmenu', function (event) {
      let items;
      try {
        items = itemsFor(event.target);
      } catch (error) {
        console.log('[Vorn] Context menu failed:', error);
        return;
      }
      if (!items) return;
      event.preventDefault();
      event.stopPropagation();
      vornShowContextMenu(event.clientX, event.clientY, items);
    }, true);
    document.addEventListener('click', vornGuarded('Context menu', vornHideContextMenu));
    document.addEventListener('keydown', vornGuarded('Context menu', function (event) {
      if (event.key === 'Escape') vornHideContextMenu();
    }));
  }

  // ---------------------------------------------------------------------------------------------
  // Start
  // ---------------------------------------------------------------------------------------------

  function vornApplyStartZoom(config) {
    try {
      const stored = vornStoredZoom();
      if (stored) {
        setZoom(stored);
      } else if (config.zoom !== undefined && config.zoom !== null && config.zoom !== 0 && config.zoom !== 100) {
        setZoom(config.zoom + '%');
      }
    } catch (error) {
      console.log('[Vorn] Failed to apply the start zoom:', error);
    }
  }

  function vornOnContentLoaded() {
    const invoke = vornNativeInvoke();
    let currentWindow = null;
    try {
      currentWindow = vornCurrentWindow();
    } catch (error) {
      console.log('[Vorn] Current window unavailable:', error);
    }
    const config = vornConfigObject();

    vornSetUpDragStrip(currentWindow);
    if (config.disabled_web_shortcuts !== true) document.addEventListener('keyup', vornGuarded('Scroll key', vornOnScrollKey));
    document.addEventListener('paste', vornGuarded('Plain-text paste', vornOnPaste), true);

    const downloads = vornCreateDownloadRoutines(invoke);
    vornInstallLinkPolicy(config, downloads);

    vornApplyStartZoom(config);
    document.addEventListener('keydown', vornGuarded('Input method key', vornOnImeKeydown), true);
    vornInstallContextMenu(downloads);
  }

  function vornInstallPageBehaviour() {
    vornInstallDeferredClose();
    // A subframe may hand over a link before the page's content has loaded.
    vornInstallFrameLinkReceiver();
    // Before the page's own scripts, so that their feature tests find it.
    try {
      vornInstallNotifications();
    } catch (error) {
      console.log('[Vorn] Notifications failed to install:', error);
    }
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', function () {
        try {
          vornOnContentLoaded();
        } catch (error) {
          console.log('[Vorn] Page behaviour failed to start:', error);
        }
      });
    } else {
      vornOnContentLoaded();
    }
  }

  // The page API: the names the native side evaluates and the page functions a site may call.
  const VORN_PAGE_API = {
    getUserLanguage: getUserLanguage,
    isChineseLanguage: isChineseLanguage,
    hasImmersiveHeader: hasImmersiveHeader,
    setZoom: setZoom,
    zoomIn: zoomIn,
    zoomOut: zoomOut,
    triggerPasteAsPlainText: triggerPasteAsPlainText,
    nativeNavigate: nativeNavigate,
    WINDOW_CLOSE_DELAY_MS: WINDOW_CLOSE_DELAY_MS,
    MENU_CONFIG: MENU_CONFIG,
    MENU_THEMES: MENU_THEMES,
    DOWNLOADABLE_FILE_EXTENSIONS: DOWNLOADABLE_FILE_EXTENSIONS,
    PREVIEWABLE_MEDIA_EXTENSIONS: PREVIEWABLE_MEDIA_EXTENSIONS,
    DOWNLOAD_PATH_PATTERNS: DOWNLOAD_PATH_PATTERNS,
    getExtension: getExtension,
    isPreviewableMedia: isPreviewableMedia,
    isDownloadableFile: isDownloadableFile,
    decodeFilenameSegment: decodeFilenameSegment,
    getFilenameFromUrl: getFilenameFromUrl,
    showDownloadError: showDownloadError,
  };

  if (!window.__vornPageBehaviourInstalled) {
    window.__vornPageBehaviourInstalled = true;
    Object.keys(VORN_PAGE_API).forEach(function (name) {
      window[name] = VORN_PAGE_API[name];
    });
    try {
      vornInstallPageBehaviour();
    } catch (error) {
      console.log('[Vorn] Page behaviour failed to install:', error);
    }
  }
})();
