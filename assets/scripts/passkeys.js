// Passkeys for the page. The engine has no WebAuthn of its own, so this script first supplies the
// classes a page expects, then carries navigator.credentials.create/get calls that hold a
// `publicKey` member to the application's authenticator over the "vornPasskey" channel.
(function () {
  'use strict';

  const HANDLER = 'vornPasskey';

  // The native side's reply-capable channel, looked up at each use because it may appear after
  // this script ran: the web-process extension's channel when there is one (it tells the native
  // side which frame posted), else the script message handler. postMessage(text) returns a
  // promise of the reply text.
  function channel() {
    const extension = window.__KILN_CHANNELS__;
    if (extension && extension[HANDLER]) return extension[HANDLER];
    const handlers = window.webkit && window.webkit.messageHandlers;
    return (handlers && handlers[HANDLER]) || null;
  }

  // Taken now, before page code can replace them.
  const { defineProperty, getOwnPropertyDescriptor, create: objectWithProto, setPrototypeOf, keys, assign } = Object;
  const { stringify, parse } = JSON;
  const PromiseCtor = Promise;
  const DOMExceptionCtor = DOMException;
  const TypeErrorCtor = TypeError;
  const arrayFrom = Array.from;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const bufferByteLength = getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const fromCharCode = String.fromCharCode;
  const codePointAt = String.prototype.codePointAt;
  const sliceText = String.prototype.slice;
  const btoa = window.btoa;
  const atob = window.atob;
  const setTimer = window.setTimeout;
  const clearTimer = window.clearTimeout;
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const log = console.error;

  const MIN_TIMEOUT = 30000;
  const MAX_TIMEOUT = 600000;
  const DEFAULT_TIMEOUT = 300000;
  const MAX_NAME_BYTES = 64;
  const NOT_ALLOWED_TEXT = 'The operation either timed out or was not allowed.';
  const UNSUPPORTED_TEXT = 'The requested credential type is not supported.';

  // ---- The engine's missing classes ----

  function illegalInvocation() {
    throw new TypeErrorCtor('Illegal invocation');
  }

  function named(name, body) {
    return { [name]: function () { return body.apply(this, arguments); } }[name];
  }

  // An interface object as the engine makes them: the page cannot construct it, its prototype
  // holds the attributes as getters and the operations as methods, and it sits on window as a
  // writable, configurable, non-enumerable property. Instances come from the bridge only.
  function defineInterface(name, parent, attributes, operations, statics) {
    const ctor = named(name, function () { throw new TypeErrorCtor('Illegal constructor'); });
    const proto = objectWithProto(parent ? parent.prototype : Object.prototype);
    if (parent) setPrototypeOf(ctor, parent);
    defineProperty(ctor, 'prototype', { value: proto, writable: false, enumerable: false, configurable: false });
    defineProperty(proto, 'constructor', { value: ctor, writable: true, enumerable: false, configurable: true });
    defineProperty(proto, Symbol.toStringTag, { value: name, writable: false, enumerable: false, configurable: true });
    attributes.forEach(function (attribute) {
      defineProperty(proto, attribute, { get: illegalInvocation, enumerable: true, configurable: true });
    });
    keys(operations).forEach(function (operation) {
      defineProperty(proto, operation,
        { value: named(operation, operations[operation]), writable: true, enumerable: true, configurable: true });
    });
    keys(statics).forEach(function (operation) {
      defineProperty(ctor, operation,
        { value: named(operation, statics[operation]), writable: true, enumerable: true, configurable: true });
    });
    defineProperty(window, name, { value: ctor, writable: true, enumerable: false, configurable: true });
    return ctor;
  }

  function unsupported() {
    return PromiseCtor.reject(new DOMExceptionCtor(UNSUPPORTED_TEXT, 'NotSupportedError'));
  }

  function resolvedFalse() {
    return PromiseCtor.resolve(false);
  }

  function defineCredentialClasses() {
    const Credential = typeof window.Credential === 'function'
      ? window.Credential
      : defineInterface('Credential', null, ['id', 'type'], {}, {});
    defineInterface('PublicKeyCredential', Credential,
      ['rawId', 'response', 'authenticatorAttachment'],
      { getClientExtensionResults: illegalInvocation, toJSON: illegalInvocation },
      { isUserVerifyingPlatformAuthenticatorAvailable: resolvedFalse, isConditionalMediationAvailable: resolvedFalse });
    const AuthenticatorResponse = typeof window.AuthenticatorResponse === 'function'
      ? window.AuthenticatorResponse
      : defineInterface('AuthenticatorResponse', null, ['clientDataJSON'], {}, {});
    defineInterface('AuthenticatorAttestationResponse', AuthenticatorResponse, ['attestationObject'], {
      getTransports: illegalInvocation,
      getAuthenticatorData: illegalInvocation,
      getPublicKey: illegalInvocation,
      getPublicKeyAlgorithm: illegalInvocation
    }, {});
    defineInterface('AuthenticatorAssertionResponse', AuthenticatorResponse,
      ['authenticatorData', 'signature', 'userHandle'], {}, {});
  }

  // Without a credential type of its own the engine refuses every request that reaches it.
  function defineCredentialsContainer() {
    const Container = defineInterface('CredentialsContainer', null, [], {
      get: unsupported,
      store: unsupported,
      create: unsupported,
      preventSilentAccess: function () { return PromiseCtor.resolve(undefined); }
    }, {});
    if ('credentials' in navigator) return;
    const container = objectWithProto(Container.prototype);
    defineProperty(Navigator.prototype, 'credentials',
      { get: named('credentials', function () { return container; }), enumerable: true, configurable: true });
  }

  // Like the engine's own, these exist only in secure contexts (https, and http on loopback).
  function supplyEngineClasses() {
    if (!window.isSecureContext) return;
    if (typeof window.PublicKeyCredential !== 'function') defineCredentialClasses();
    if (typeof window.CredentialsContainer !== 'function') defineCredentialsContainer();
  }

  // ---- Bytes ----

  function isArrayBuffer(value) {
    try {
      bufferByteLength.call(value);  // a brand check: holds for buffers of every frame
      return true;
    } catch (e) {
      return false;
    }
  }

  function bytesOf(value) {
    if (isArrayBuffer(value)) return new Uint8Array(value);
    if (isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    throw new TypeErrorCtor('Expected an ArrayBuffer or a view of one');
  }

  function toBase64Url(value) {
    const bytes = bytesOf(value);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function fromBase64Url(text) {
    if (typeof text !== 'string') throw new TypeErrorCtor('Expected a base64url text');
    let base64 = text.replace(/-/g, '+').replace(/_/g, '/');
    while (base64.length % 4 !== 0) base64 += '=';
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  // ---- Request records ----

  function textOf(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // A name is kept to 64 UTF-8 bytes, cut at a character boundary, before it travels: a huge name
  // would only be cut on arrival.
  function nameOf(value) {
    const text = textOf(value);
    let bytes = 0;
    let end = 0;
    while (end < text.length) {
      const code = codePointAt.call(text, end);
      const size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
      if (bytes + size > MAX_NAME_BYTES) break;
      bytes += size;
      end += code >= 0x10000 ? 2 : 1;
    }
    return sliceText.call(text, 0, end);
  }

  function listOf(value) {
    return value === undefined || value === null ? [] : arrayFrom(value);
  }

  function descriptors(list) {
    return listOf(list).map(function (entry) {
      return { type: entry.type, id: toBase64Url(entry.id) };
    });
  }

  function createOptions(p) {
    const user = p.user;
    return {
      challenge: toBase64Url(p.challenge),
      rp: p.rp !== undefined && p.rp !== null ? { id: p.rp.id } : {},
      user: { id: toBase64Url(user.id), name: nameOf(user.name), displayName: nameOf(user.displayName) },
      pubKeyCredParams: listOf(p.pubKeyCredParams).map(function (entry) {
        return { type: entry.type, alg: entry.alg };
      }),
      excludeCredentials: descriptors(p.excludeCredentials),
      authenticatorSelection: p.authenticatorSelection !== undefined && p.authenticatorSelection !== null
        ? { authenticatorAttachment: p.authenticatorSelection.authenticatorAttachment }
        : undefined,
      extensions: p.extensions !== undefined && p.extensions !== null
        ? { credProps: !!p.extensions.credProps }
        : undefined
    };
  }

  function getOptions(p) {
    return { challenge: toBase64Url(p.challenge), rpId: p.rpId, allowCredentials: descriptors(p.allowCredentials) };
  }

  // ---- Errors ----

  function notAllowed() {
    return new DOMExceptionCtor(NOT_ALLOWED_TEXT, 'NotAllowedError');
  }

  function abortReason(signal) {
    return signal.reason !== undefined ? signal.reason : new DOMExceptionCtor('The operation was aborted.', 'AbortError');
  }

  function replyError(reply) {
    const message = reply.message ? String(reply.message) : '';
    if (reply.error === 'TypeError') return new TypeErrorCtor(message || 'Invalid options');
    return new DOMExceptionCtor(message || NOT_ALLOWED_TEXT, String(reply.error));
  }

  // ---- The channel ----

  function call(request) {
    return new PromiseCtor(function (resolve, reject) {
      const handler = channel();
      if (!handler) {
        reject(notAllowed());
        return;
      }
      resolve(handler.postMessage(stringify(request)));
    }).then(function (text) {
      const reply = parse(text);
      if (reply !== null && typeof reply === 'object' && reply.error) throw replyError(reply);
      return reply;
    });
  }

  function cancel(id) {
    const handler = channel();
    if (!handler) return;
    try {
      PromiseCtor.resolve(handler.postMessage(stringify({ kind: 'cancel', id: id }))).catch(function () {});
    } catch (e) {
      // the page has stopped waiting either way
    }
  }

  function timeoutOf(value) {
    if (typeof value !== 'number' || !(value > 0)) return DEFAULT_TIMEOUT;
    return Math.min(MAX_TIMEOUT, Math.max(MIN_TIMEOUT, value));
  }

  let nextId = 0;

  // One create or get request, from posting until its reply or until the page stops waiting
  // (abort, page hide, timeout); stopping tells the native side so that it closes its prompt.
  function ceremony(signal, timeout, build) {
    return new PromiseCtor(function (resolve, reject) {
      if (signal && signal.aborted) {
        reject(abortReason(signal));
        return;
      }
      const message = build();  // a throw rejects before a number is used
      const id = ++nextId;
      message.id = id;

      let done = false;
      let timer;
      const onAbort = function () { stop(abortReason(signal)); };
      const onHide = function () { stop(notAllowed()); };
      function finish() {
        if (done) return false;
        done = true;
        if (signal) unlisten.call(signal, 'abort', onAbort);
        unlisten.call(window, 'pagehide', onHide);
        clearTimer(timer);
        return true;
      }
      function stop(reason) {
        if (!finish()) return;
        cancel(id);
        reject(reason);
      }

      if (signal) listen.call(signal, 'abort', onAbort, { once: true });
      listen.call(window, 'pagehide', onHide, { once: true });
      timer = setTimer(function () { stop(notAllowed()); }, timeoutOf(timeout));
      call(message).then(function (reply) {
        if (!finish()) return;
        try {
          resolve(credentialFrom(reply));
        } catch (e) {
          reject(e);
        }
      }, function (error) {
        if (finish()) reject(error);
      });
    });
  }

  let available;

  function isAvailable() {
    if (available !== undefined) return PromiseCtor.resolve(available);
    return call({ kind: 'available' }).then(function (reply) {
      available = !!reply.available;
      return available;
    }).then(undefined, function () {
      return false;  // not remembered: the next call asks again
    });
  }

  // ---- Credentials ----

  let engine = {};

  // An object that passes `instanceof` for the engine's class, has no own keys, lists its fields
  // in for-in, takes a page's own methods and refuses writes to its fields.
  function shaped(ctor, values) {
    const middle = objectWithProto(typeof ctor === 'function' ? ctor.prototype : Object.prototype);
    keys(values).forEach(function (name) {
      const value = values[name];
      if (typeof value === 'function') {
        defineProperty(middle, name, { value: value, writable: true, enumerable: true, configurable: true });
      } else {
        defineProperty(middle, name, { get: function () { return value; }, enumerable: true, configurable: true });
      }
    });
    return objectWithProto(middle);
  }

  function transportsOf(response) {
    return isArray(response.transports) ? response.transports.slice() : [];
  }

  function registration(a) {
    const attestationObject = fromBase64Url(a.attestationObject);
    const authenticatorData = fromBase64Url(a.authenticatorData);
    const publicKey = typeof a.publicKey === 'string' ? fromBase64Url(a.publicKey) : null;
    return {
      response: shaped(engine.AttestationResponse, {
        clientDataJSON: fromBase64Url(a.clientDataJSON),
        attestationObject: attestationObject,
        getTransports: function getTransports() { return transportsOf(a); },
        getAuthenticatorData: function getAuthenticatorData() { return authenticatorData.slice(0); },
        getPublicKey: function getPublicKey() { return publicKey === null ? null : publicKey.slice(0); },
        getPublicKeyAlgorithm: function getPublicKeyAlgorithm() { return a.publicKeyAlgorithm; }
      }),
      json: function () {
        return {
          clientDataJSON: a.clientDataJSON,
          attestationObject: a.attestationObject,
          authenticatorData: a.authenticatorData,
          publicKey: a.publicKey,
          publicKeyAlgorithm: a.publicKeyAlgorithm,
          transports: transportsOf(a)
        };
      }
    };
  }

  function assertion(a) {
    return {
      response: shaped(engine.AssertionResponse, {
        clientDataJSON: fromBase64Url(a.clientDataJSON),
        authenticatorData: fromBase64Url(a.authenticatorData),
        signature: fromBase64Url(a.signature),
        userHandle: a.userHandle ? fromBase64Url(a.userHandle) : null
      }),
      json: function () {
        return {
          clientDataJSON: a.clientDataJSON,
          authenticatorData: a.authenticatorData,
          signature: a.signature,
          userHandle: a.userHandle ? a.userHandle : null
        };
      }
    };
  }

  function credentialFrom(reply) {
    const a = reply.response;
    const made = typeof a.attestationObject === 'string' ? registration(a) : assertion(a);
    const extensionResults = function () { return assign({}, reply.clientExtensionResults); };
    return shaped(engine.PublicKeyCredential, {
      id: reply.id,
      rawId: fromBase64Url(reply.id),
      type: 'public-key',
      authenticatorAttachment: 'platform',
      response: made.response,
      getClientExtensionResults: function getClientExtensionResults() { return extensionResults(); },
      toJSON: function toJSON() {
        return {
          id: reply.id,
          rawId: reply.id,
          type: 'public-key',
          authenticatorAttachment: 'platform',
          clientExtensionResults: extensionResults(),
          response: made.json()
        };
      }
    });
  }

  // ---- Installation ----

  // Promise-returning functions report every failure as a rejection, as the engine's do.
  function promising(name, body) {
    return named(name, function () {
      try {
        return body.apply(this, arguments);
      } catch (e) {
        return PromiseCtor.reject(e);
      }
    });
  }

  function waitForAbort(signal) {
    return new PromiseCtor(function (resolve, reject) {
      if (!signal) return;
      if (signal.aborted) {
        reject(abortReason(signal));
        return;
      }
      listen.call(signal, 'abort', function () { reject(abortReason(signal)); }, { once: true });
    });
  }

  function capabilities(answer) {
    return {
      conditionalCreate: false,
      conditionalGet: false,
      hybridTransport: false,
      passkeyPlatformAuthenticator: answer,
      userVerifyingPlatformAuthenticator: answer,
      relatedOrigins: false,
      signalAllAcceptedCredentials: false,
      signalCurrentUserDetails: false,
      signalUnknownCredential: false,
      'extension:credProps': true
    };
  }

  // A target that refuses (a frozen one) keeps the engine's function.
  function replace(target, name, value) {
    try {
      defineProperty(target, name, { value: value, writable: true, enumerable: false, configurable: true });
    } catch (e) {
      // silently left as it was
    }
  }

  function install() {
    const Credential = window.PublicKeyCredential;
    const containerProto = window.CredentialsContainer.prototype;
    engine = {
      PublicKeyCredential: Credential,
      AttestationResponse: window.AuthenticatorAttestationResponse,
      AssertionResponse: window.AuthenticatorAssertionResponse
    };
    const engineCreate = containerProto.create;
    const engineGet = containerProto.get;

    replace(containerProto, 'create', promising('create', function (options) {
      if (!options || !options.publicKey) return engineCreate.apply(this, arguments);
      if (options.mediation === 'conditional') return PromiseCtor.reject(notAllowed());
      const publicKey = options.publicKey;
      return ceremony(options.signal, publicKey.timeout, function () {
        return { kind: 'create', publicKey: createOptions(publicKey) };
      });
    }));
    replace(containerProto, 'get', promising('get', function (options) {
      if (!options || !options.publicKey) return engineGet.apply(this, arguments);
      if (options.mediation === 'conditional') return waitForAbort(options.signal);
      const publicKey = options.publicKey;
      return ceremony(options.signal, publicKey.timeout, function () {
        return { kind: 'get', publicKey: getOptions(publicKey) };
      });
    }));
    replace(Credential, 'isUserVerifyingPlatformAuthenticatorAvailable',
      promising('isUserVerifyingPlatformAuthenticatorAvailable', isAvailable));
    replace(Credential, 'isConditionalMediationAvailable', promising('isConditionalMediationAvailable', resolvedFalse));
    if (typeof Credential.getClientCapabilities === 'function') {
      replace(Credential, 'getClientCapabilities', promising('getClientCapabilities', function () {
        return isAvailable().then(capabilities);
      }));
    }
  }

  try {
    if (window.top !== window || window.__VORN_PASSKEYS__) return;
    supplyEngineClasses();
    if (typeof window.PublicKeyCredential !== 'function' || typeof window.CredentialsContainer !== 'function') return;
    defineProperty(window, '__VORN_PASSKEYS__', { value: true, writable: false, enumerable: false, configurable: false });
    install();
  } catch (e) {
    log.call(console, '[Vorn] Passkey bridge failed to install:', e);
  }
})();
