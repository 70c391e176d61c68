// The "global-shortcut" plugin's page interface: window.velqo.globalShortcut.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  const api = {};

  Object.defineProperty(velqo, "globalShortcut", {
    value: Object.freeze(api),
    enumerable: true,
    configurable: false,
    writable: false,
  });
})();
