// The "cli" plugin's page interface: window.velqo.cli.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  const api = {};

  Object.defineProperty(velqo, "cli", {
    value: Object.freeze(api),
    enumerable: true,
    configurable: false,
    writable: false,
  });
})();
