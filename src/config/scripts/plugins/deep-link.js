// The "deep-link" plugin's page interface: window.velqo.deepLink.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  const api = {
    // The links the program was started with, or null.
    getCurrent: function () {
      return invoke("plugin:deep-link|get_current");
    },
  };

  velqo.__shell.addMember("deepLink", api);
})();
