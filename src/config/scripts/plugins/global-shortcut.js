// The "global-shortcut" plugin's page interface: window.velqo.globalShortcut.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  // This platform has no global shortcuts: the program answers that they are not supported.
  function list(shortcuts) {
    return Array.isArray(shortcuts) ? shortcuts.map(String) : [String(shortcuts)];
  }
  const api = {
    // The handler would hear the shortcut's presses; none come here.
    register: function (shortcuts) {
      return invoke("plugin:global-shortcut|register", { shortcuts: list(shortcuts) });
    },
    unregister: function (shortcuts) {
      return invoke("plugin:global-shortcut|unregister", { shortcuts: list(shortcuts) });
    },
    isRegistered: function (shortcut) {
      return invoke("plugin:global-shortcut|is_registered", { shortcut: String(shortcut) });
    },
  };

  velqo.__shell.addMember("globalShortcut", api);
})();
