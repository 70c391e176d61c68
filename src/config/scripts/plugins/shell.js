// The "shell" plugin's page interface: window.velqo.shell.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  const api = {
    // Only mailto:, tel:, http:// and https:// targets are opened.
    open: function (path, openWith) {
      const args = { path: String(path) };
      if (openWith !== undefined && openWith !== null) args.with = String(openWith);
      return invoke("plugin:shell|open", args);
    },
  };

  velqo.__shell.addMember("shell", api);
})();
