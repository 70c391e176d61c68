// The "http" plugin's page interface: window.velqo.http.
//
// velqo.http.fetch(input, init) sends the request from the program, not from the page, and
// resolves to a standard Response whose body streams in over a channel. init takes what fetch
// takes (method, headers, body, signal) and two more members: connectTimeout (milliseconds) and
// maxRedirections (redirects followed at most; the redirect beyond them is the response).
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;
  const Channel = velqo.core.Channel;

  // Taken now, before the page's own scripts can replace them.
  const ResponseType = Response;
  const HeadersType = Headers;
  const RequestType = Request;
  const URLType = URL;
  const ReadableStreamType = ReadableStream;
  const Uint8ArrayType = Uint8Array;
  const DOMExceptionType = DOMException;
  const TypeErrorType = TypeError;
  const StringType = String;
  const arrayFrom = Array.from;
  const defineProperty = Object.defineProperty;

  // Method names that fetch writes in upper case whatever case they are given in.
  const normalisedMethods = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"];
  // Statuses whose responses carry no body.
  const nullBodyStatuses = [101, 103, 204, 205, 304];
  const reasonPhrase = /^[\t\x20-\x7e\x80-\xff]*$/;

  function normaliseMethod(method) {
    const text = StringType(method);
    const upper = text.toUpperCase();
    return normalisedMethods.indexOf(upper) >= 0 ? upper : text;
  }

  function abortError(signal) {
    if (signal.reason !== undefined) return signal.reason;
    return new DOMExceptionType("The operation was aborted.", "AbortError");
  }

  // An absolute URL goes as it was written (the scope check names it so when it refuses);
  // a relative one is resolved against the document.
  function urlOf(input) {
    const text = input instanceof RequestType ? input.url : StringType(input);
    try {
      new URLType(text);
      return text;
    } catch (notAbsolute) {
      return new URLType(text, document.baseURI).href;
    }
  }

  // The bytes of a body by the standard rules (string, ArrayBuffer, typed array, Blob,
  // URLSearchParams, FormData), and the content type that goes with it unless one is set.
  async function bodyBytes(body, headers) {
    const extracted = new ResponseType(body);
    const type = extracted.headers.get("content-type");
    if (type !== null && !headers.has("content-type")) headers.set("content-type", type);
    return new Uint8ArrayType(await extracted.arrayBuffer());
  }

  async function fetch(input, init) {
    const options = init || {};
    const request = input instanceof RequestType ? input : null;
    const url = urlOf(input);
    const method = normaliseMethod(
      options.method !== undefined ? options.method : request ? request.method : "GET",
    );
    const headers = new HeadersType(
      options.headers !== undefined ? options.headers : request ? request.headers : undefined,
    );
    const signal = options.signal !== undefined ? options.signal : request ? request.signal : null;
    let body = options.body;
    if (body === undefined && request && request.body !== null) body = await request.arrayBuffer();
    const hasBody = body !== undefined && body !== null;
    if (hasBody && (method === "GET" || method === "HEAD")) {
      throw new TypeErrorType("Request with " + method + " method cannot have a body.");
    }
    const data = hasBody ? await bodyBytes(body, headers) : null;
    if (signal && signal.aborted) throw abortError(signal);

    const headerList = [];
    headers.forEach(function (value, name) {
      headerList.push([name, value]);
    });
    const clientConfig = {
      method: method,
      url: url,
      headers: headerList,
      data: data ? arrayFrom(data) : null,
    };
    if (options.connectTimeout !== undefined) clientConfig.connectTimeout = options.connectTimeout;
    if (options.maxRedirections !== undefined) {
      clientConfig.maxRedirections = options.maxRedirections;
    }

    const rid = await invoke("plugin:http|fetch", { clientConfig: clientConfig });

    let settled = false;
    function cancelRequest() {
      invoke("plugin:http|fetch_cancel", { rid: rid }).catch(function () {});
    }
    function onAbort() {
      if (!settled) cancelRequest();
    }
    function settle() {
      settled = true;
      if (signal) signal.removeEventListener("abort", onAbort);
    }
    if (signal) {
      if (signal.aborted) {
        cancelRequest();
        throw abortError(signal);
      }
      signal.addEventListener("abort", onAbort);
    }

    let head;
    try {
      head = await invoke("plugin:http|fetch_send", { rid: rid });
    } catch (failure) {
      settle();
      throw signal && signal.aborted ? abortError(signal) : failure;
    }

    if (head.status < 200 || head.status > 599) {
      settle();
      cancelRequest();
      throw new TypeErrorType("invalid response status " + head.status);
    }
    const responseHeaders = new HeadersType();
    for (const pair of head.headers) {
      try {
        responseHeaders.append(pair[0], pair[1]);
      } catch (invalid) {
        // A header that a Response cannot hold is left out.
      }
    }

    let stream = null;
    if (nullBodyStatuses.indexOf(head.status) >= 0) {
      settle();
      cancelRequest();
    } else {
      stream = new ReadableStreamType({
        start: function (controller) {
          // Pieces come as Uint8Arrays and null ends the body; they arrive in order.
          const channel = new Channel(function (message) {
            try {
              if (message === null) {
                channel.close();
                settle();
                controller.close();
              } else {
                controller.enqueue(message);
              }
            } catch (closed) {
              // The reader cancelled the stream.
            }
          });
          invoke("plugin:http|fetch_read_body", { rid: head.rid, streamChannel: channel }).catch(
            function (failure) {
              channel.close();
              settle();
              try {
                controller.error(signal && signal.aborted ? abortError(signal) : failure);
              } catch (closed) {
                // Already closed.
              }
            },
          );
        },
        cancel: function () {
          settle();
          cancelRequest();
        },
      });
    }

    const response = new ResponseType(stream, {
      status: head.status,
      statusText: reasonPhrase.test(head.statusText) ? head.statusText : "",
      headers: responseHeaders,
    });
    defineProperty(response, "url", { value: head.url, enumerable: true });
    return response;
  }

  const api = { fetch: fetch };

  velqo.__shell.addMember("http", api);
})();
