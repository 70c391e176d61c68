// The "log" plugin's page interface: window.velqo.log.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  const api = {};

  Object.defineProperty(velqo, "log", {
    value: Object.freeze(api),
    enumerable: true,
    configurable: false,
    writable: false,
  });
})();
