// The "fs" plugin's page interface: window.velqo.fs.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  const api = {};

  Object.defineProperty(velqo, "fs", {
    value: Object.freeze(api),
    enumerable: true,
    configurable: false,
    writable: false,
  });
})();
