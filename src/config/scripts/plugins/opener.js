// The "opener" plugin's page interface: window.velqo.opener.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  function withProgram(args, openWith) {
    if (openWith !== undefined && openWith !== null) args.with = String(openWith);
    return args;
  }
  const api = {
    // mailto:, tel:, http: and https: URLs, with the desktop's program for them or `openWith`
    // (an installed application: its desktop entry ID, or the program that the entry runs).
    openUrl: function (url, openWith) {
      return invoke("plugin:opener|open_url", withProgram({ url: String(url) }, openWith));
    },
    openPath: function (path, openWith) {
      return invoke("plugin:opener|open_path", withProgram({ path: String(path) }, openWith));
    },
    // Opens the folder that holds each item.
    revealItemInDir: function (paths) {
      const list = Array.isArray(paths) ? paths.map(String) : [String(paths)];
      return invoke("plugin:opener|reveal_item_in_dir", { paths: list });
    },
  };

  velqo.__shell.addMember("opener", api);
})();
