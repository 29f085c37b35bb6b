// Evaluated by the web-process extension in its private script world, where no page script
// runs: [address, origin, domain set], domain set being true once the document shown has used
// the document.domain setter (the extension marks this world's global object of its frame).
(function () {
  'use strict';
  try {
    return [String(document.URL), String(self.origin), self.__vornDomainSet === true];
  } catch (e) {
    return ['', 'null', true];
  }
})()
