// Evaluated by the web-process extension in its private script world, where no page script
// runs: [address, origin] of the document its frame shows.
(function () {
  'use strict';
  try {
    return [String(document.URL), String(self.origin)];
  } catch (e) {
    return ['', 'null'];
  }
})()
