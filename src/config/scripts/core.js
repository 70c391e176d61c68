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

  // Sends one message and returns the promise of its answer. The message is one text, a line
  // for each field and the name last, as the shell reads it: kind, binary, callback, error,
  // token, origin, payload (JSON text or Base64, never a line break), name. A text is cheaper to
  // post than an object, and joining strings runs no setter that a page may have put on
  // Object.prototype, which must never see the token.
  function send(kind, name, payload, binary) {
    return new PromiseType(function (resolve, reject) {
      const callback = randomId();
      const error = randomId();
      pending[callback] = { settle: resolve, partner: error, rejects: false };
      pending[error] = { settle: reject, partner: callback, rejects: true };
      try {
        post(
          kind +
            (binary ? "\n1\n" : "\n0\n") +
            callback +
            "\n" +
            error +
            "\n" +
            config.token +
            "\n" +
            origin +
            "\n" +
            payload +
            "\n" +
            name,
        );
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

  // Channels: a page object passed to a command as "__CHANNEL__:<id>", over which the program
  // sends messages later. The shell says when messages wait; they are fetched all at once and
  // handed to the channel in the order sent.
  const channels = createObject(null);

  function Channel(onmessage) {
    if (!(this instanceof Channel)) throw new TypeError("Channel must be called with new");
    const id = randomId();
    defineProperty(this, "id", { value: id, enumerable: true });
    this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
    channels[id] = this;
  }
  Channel.prototype.toJSON = function () {
    return "__CHANNEL__:" + this.id;
  };
  Channel.prototype.close = function () {
    delete channels[this.id];
  };
  freeze(Channel.prototype);
  freeze(Channel);

  function fromBase64(text) {
    const binary = window.atob(text);
    const bytes = new Uint8ArrayType(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function channelReady(expectedOrigin, id) {
    if (expectedOrigin !== origin) return;
    invoke("plugin:__channel__|fetch", { channel: id }).then(function (messages) {
      const target = channels[id];
      if (!target) return;
      for (const message of messages) {
        const value = message.b !== undefined ? fromBase64(message.b) : message.j;
        try {
          target.onmessage(value);
        } catch (failure) {
          logError(failure);
        }
      }
    }, logError);
  }

  const api = {};
  // Members cannot be reassigned or removed by the page.
  function defineMember(name, value) {
    defineProperty(api, name, {
      value: freeze(value),
      enumerable: true,
      configurable: false,
      writable: false,
    });
  }
  defineMember("core", { invoke: invoke, Channel: Channel });
  defineMember("event", { listen: listen, unlisten: unlisten, emit: emit });
  defineProperty(api, "__shell", {
    // addMember: how the plugins' page scripts, which run after this one, add their members.
    value: freeze({
      receive: receive,
      dispatch: dispatch,
      channelReady: channelReady,
      addMember: defineMember,
    }),
    enumerable: false,
  });

  // The shell's other members, one file each (see core_script.cmake); each calls defineMember.
  __VELQO_CORE_MEMBERS__

  defineProperty(window, "velqo", {
    value: api,
    enumerable: true,
    configurable: false,
    writable: false,
  });
})();
