// The "process" plugin's page interface: window.velqo.process.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  const api = {
    exit: function (code) {
      return invoke("plugin:process|exit", { code: code === undefined ? 0 : code });
    },
    // Starts the program afresh with the same arguments and ends this one.
    relaunch: function () {
      return invoke("plugin:process|restart");
    },
  };

  velqo.__shell.addMember("process", api);
})();
