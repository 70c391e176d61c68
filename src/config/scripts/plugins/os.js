// The "os" plugin's page interface: window.velqo.os.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  function query(command) {
    return function () {
      return invoke("plugin:os|" + command);
    };
  }
  const api = {
    platform: query("platform"),
    arch: query("arch"),
    family: query("family"),
    type: query("os_type"),
    version: query("version"),
    exeExtension: query("exe_extension"),
    // A BCP-47 tag such as "en-US", or null.
    locale: query("locale"),
  };

  velqo.__shell.addMember("os", api);
})();
