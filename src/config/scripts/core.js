// The page side of the window shell: window.velqo.
//
// The shell injects this script at document start into the top frame of every page of its
// windows, before any page script runs, with the placeholder of `config` below replaced by an
// object {label, token, channel, dragRegion}. Everything the script needs is taken from the page
// before the page's own scripts can change it, and the token never leaves this closure: a
// message that carries it was built here, in the top frame, by the document whose origin it
// names.
(function () {
  "use strict";

  const config = __VELQO_SHELL_CONFIG__;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[config.channel];
  if (!channel || Object.prototype.hasOwnProperty.call(window, "velqo")) return;

  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parseJson = JSON.parse;
  const StringType = String;
  const fromCharCode = String.fromCharCode;
  const toBase64 = window.btoa.bind(window);
  const randomValues = window.crypto.getRandomValues.bind(window.crypto);
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const createObject = Object.create;
  const isView = ArrayBuffer.isView;
  const PromiseType = Promise;
  const ArrayBufferType = ArrayBuffer;
  const Uint8ArrayType = Uint8Array;
  const Uint32ArrayType = Uint32Array;
  const ElementType = Element;
  const logError = console.error.bind(console);
  const origin = window.location.origin;

  // Pending calls by callback identifier: each call has two, one to resolve and one to reject.
  const pending = createObject(null);
  // Listeners by event name.
  const listeners = createObject(null);
  let nextListenerId = 1;

  // Random identifiers, so that a late answer to a page that has gone cannot settle a call of
  // the page that replaced it.
  function randomId() {
    const words = new Uint32ArrayType(2);
    randomValues(words);
    return (words[0] & 0x1fffff) * 4294967296 + words[1];
  }

  function base64(bytes) {
    let text = "";
    const chunk = 0x8000;
    for (let i = 0; i < bytes.length; i += chunk) {
      text += fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    }
    return toBase64(text);
  }

  function bytesOf(body) {
    if (body instanceof ArrayBufferType) return new Uint8ArrayType(body);
    return new Uint8ArrayType(body.buffer, body.byteOffset, body.byteLength);
  }

  // Sends one message and returns the promise of its answer. The message is built as one
  // literal: assigning to an object would run setters that a page may have put on
  // Object.prototype, and those must never see the token.
  function send(kind, name, payload, binary) {
    return new PromiseType(function (resolve, reject) {
      const callback = randomId();
      const error = randomId();
      pending[callback] = { settle: resolve, partner: error, rejects: false };
      pending[error] = { settle: reject, partner: callback, rejects: true };
      try {
        post({
          kind: kind,
          name: name,
          payload: payload,
          binary: binary,
          callback: callback,
          error: error,
          token: config.token,
          origin: origin,
        });
      } catch (failure) {
        delete pending[callback];
        delete pending[error];
        reject(failure);
      }
    });
  }

  function invoke(cmd, args) {
    let payload;
    let binary = false;
    try {
      if (args instanceof ArrayBufferType || isView(args)) {
        payload = base64(bytesOf(args));
        binary = true;
      } else {
        payload = stringify(args === undefined ? {} : args);
        if (payload === undefined) payload = "{}";
      }
    } catch (failure) {
      return PromiseType.reject(failure);
    }
    return send("invoke", StringType(cmd), payload, binary);
  }

  function listen(event, handler) {
    const name = StringType(event);
    const id = nextListenerId++;
    if (!listeners[name]) listeners[name] = [];
    listeners[name].push({ id: id, handler: handler });
    return PromiseType.resolve(function () {
      unlisten(name, id);
    });
  }

  function unlisten(event, id) {
    const list = listeners[StringType(event)];
    if (!list) return;
    for (let i = 0; i < list.length; i++) {
      if (list[i].id === id) {
        list.splice(i, 1);
        return;
      }
    }
  }

  function emit(event, payload) {
    let text;
    try {
      text = stringify(payload === undefined ? null : payload);
      if (text === undefined) text = "null";
    } catch (failure) {
      return PromiseType.reject(failure);
    }
    return send("emit", StringType(event), text, false);
  }

  // Called by the shell with the answer to one call, as JSON text.
  function receive(id, json) {
    const entry = pending[id];
    if (!entry) return;
    const partner = pending[entry.partner];
    delete pending[id];
    delete pending[entry.partner];
    let value;
    try {
      value = parseJson(json);
    } catch (failure) {
      (entry.rejects ? entry : partner).settle(failure);
      return;
    }
    entry.settle(value);
  }

  // Called by the shell for every event it delivers to this page. `expectedOrigin` is the
  // origin the shell believes the page has; an event meant for an earlier page is dropped.
  function dispatch(expectedOrigin, event, json) {
    if (expectedOrigin !== origin) return;
    const list = listeners[event];
    if (!list || list.length === 0) return;
    let payload;
    try {
      payload = parseJson(json);
    } catch (failure) {
      logError(failure);
      return;
    }
    for (const entry of list.slice()) {
      try {
        entry.handler({ event: event, id: entry.id, payload: payload });
      } catch (failure) {
        logError(failure);
      }
    }
  }

  function startDragging() {
    return invoke("plugin:window|start_dragging", { label: config.label });
  }

  function toggleMaximize() {
    return invoke("plugin:window|internal_toggle_maximize", { label: config.label });
  }

  // The drag region: a left press on an element that itself carries the attribute (with any
  // value but "false") moves the window; a double press toggles the maximised state.
  function onMouseDown(event) {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof ElementType)) return;
    const value = target.getAttribute(config.dragRegion);
    if (value === null || value === "false") return;
    event.preventDefault();
    const action = event.detail === 2 ? toggleMaximize() : startDragging();
    action.catch(logError);
  }
  window.addEventListener("mousedown", onMouseDown, true);

  const api = {
    core: freeze({ invoke: invoke }),
    event: freeze({ listen: listen, unlisten: unlisten, emit: emit }),
    window: freeze({
      label: config.label,
      startDragging: startDragging,
      toggleMaximize: toggleMaximize,
    }),
  };
  defineProperty(api, "__shell", {
    value: freeze({ receive: receive, dispatch: dispatch }),
    enumerable: false,
  });
  defineProperty(window, "velqo", {
    value: freeze(api),
    enumerable: true,
    configurable: false,
    writable: false,
  });
})();
