window.addEventListener('DOMContentLoaded', function () {
  'use strict';
  if (window.top !== window.self) return;
  const config = window.vornConfig;
  if (!config || !config.url) return;
  if (location.origin !== new URL(config.url).origin) return;

  const exportPath = /^\/api\/projects\/[^/]+\/exports\/[^/]+\/download$/;
  let exportFrame = null;
  const submit = HTMLFormElement.prototype.submit;

  // Keeps the window usable while the server prepares an export: the form posts into a
  // hidden frame that receives the download.
  function ensureExportFrame() {
    if (exportFrame && document.contains(exportFrame)) return exportFrame;
    exportFrame = document.createElement('iframe');
    exportFrame.style.display = 'none';
    exportFrame.setAttribute('sandbox', 'allow-downloads');
    exportFrame.name = 'lystrand-export-' + crypto.randomUUID();
    document.body.appendChild(exportFrame);
    return exportFrame;
  }

  HTMLFormElement.prototype.submit = function () {
    if (!this.target && String(this.method).toLowerCase() === 'post') {
      const action = new URL(this.action, location.href);
      if (action.origin === location.origin && exportPath.test(action.pathname)) {
        this.target = ensureExportFrame().name;
      }
    }
    return submit.call(this);
  };
});
