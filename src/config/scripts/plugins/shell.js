// The "shell" plugin's page interface: window.velqo.shell.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  const api = {};

  Object.defineProperty(velqo, "shell", {
    value: Object.freeze(api),
    enumerable: true,
    configurable: false,
    writable: false,
  });
})();
