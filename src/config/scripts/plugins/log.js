// The "log" plugin's page interface: window.velqo.log.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  // Levels as the program numbers them. Only errors are written: the program logs at level Error.
  function writer(level) {
    return function (message, options) {
      const o = options || {};
      const args = { level: level, message: String(message) };
      if (o.location !== undefined) args.location = String(o.location);
      if (o.file !== undefined) args.file = String(o.file);
      if (o.line !== undefined) args.line = o.line;
      if (o.keyValues !== undefined) args.keyValues = o.keyValues;
      return invoke("plugin:log|log", args);
    };
  }
  const api = {
    trace: writer(1),
    debug: writer(2),
    info: writer(3),
    warn: writer(4),
    error: writer(5),
  };

  velqo.__shell.addMember("log", api);
})();
