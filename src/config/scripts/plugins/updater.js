// The "updater" plugin's page interface: window.velqo.updater.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;
  const Channel = velqo.core.Channel;
  const isArray = Array.isArray;
  const keys = Object.keys;
  const HeadersType = typeof Headers === "function" ? Headers : null;

  // Request headers as [name, value] pairs, from a Headers object, pairs or a plain object.
  function headerPairs(headers) {
    if (headers === undefined || headers === null) return undefined;
    const pairs = [];
    if (HeadersType && headers instanceof HeadersType) {
      headers.forEach(function (value, name) {
        pairs.push([name, value]);
      });
    } else if (isArray(headers)) {
      for (const entry of headers) pairs.push([String(entry[0]), String(entry[1])]);
    } else {
      for (const name of keys(headers)) pairs.push([name, String(headers[name])]);
    }
    return pairs;
  }

  // The channel for a download's progress: {event: "Started", data: {contentLength}}, then
  // {event: "Progress", data: {chunkLength}} for each piece, then {event: "Finished"}.
  function progressChannel(onEvent) {
    const channel = new Channel(function (message) {
      if (message && message.event === "Finished") channel.close();
      if (typeof onEvent === "function") onEvent(message);
    });
    return channel;
  }

  // An update that check() found, held by the program until it is closed.
  function Update(metadata) {
    if (!(this instanceof Update)) throw new TypeError("Update must be called with new");
    Object.defineProperty(this, "rid", { value: metadata.rid, enumerable: true });
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  // Downloads the package and verifies its signature; nothing is installed yet.
  Update.prototype.download = function (onEvent) {
    return invoke("plugin:updater|download", { rid: this.rid, onEvent: progressChannel(onEvent) });
  };

  // Puts the downloaded, verified package in place of the program.
  Update.prototype.install = function () {
    return invoke("plugin:updater|install", { rid: this.rid });
  };

  Update.prototype.downloadAndInstall = function (onEvent) {
    return invoke("plugin:updater|download_and_install", {
      rid: this.rid,
      onEvent: progressChannel(onEvent),
    });
  };

  // Lets the program drop the update (and a downloaded package that was not installed).
  Update.prototype.close = function () {
    return invoke("plugin:resources|close", { rid: this.rid });
  };

  Object.freeze(Update.prototype);
  Object.freeze(Update);

  // Resolves to null when there is no newer version, else to an Update. Options: headers,
  // timeout (milliseconds), target (the platform entry, e.g. "linux-x86_64").
  function check(options) {
    const o = options || {};
    return new Promise(function (resolve) {
      const args = { headers: headerPairs(o.headers), timeout: o.timeout, target: o.target };
      resolve(invoke("plugin:updater|check", args));
    }).then(function (metadata) {
      return metadata === null ? null : new Update(metadata);
    });
  }

  const api = { check: check };

  velqo.__shell.addMember("updater", api);
})();
