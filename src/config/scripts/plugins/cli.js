// The "cli" plugin's page interface: window.velqo.cli.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  // No grant admits the command, so the call is refused; files given on the command line reach
  // the page through the program's open-with handling instead.
  const api = {
    getMatches: function () {
      return invoke("plugin:cli|cli_matches");
    },
  };

  velqo.__shell.addMember("cli", api);
})();
