// The "autostart" plugin's page interface: window.velqo.autostart.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  const api = {
    enable: function () {
      return invoke("plugin:autostart|enable");
    },
    disable: function () {
      return invoke("plugin:autostart|disable");
    },
    isEnabled: function () {
      return invoke("plugin:autostart|is_enabled");
    },
  };

  velqo.__shell.addMember("autostart", api);
})();
