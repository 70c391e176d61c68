// The "dialog" plugin's page interface: window.velqo.dialog.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  // The second argument of message, ask and confirm: the options, or just the title.
  function messageOptions(options) {
    if (typeof options === "string") return { title: options };
    return options || {};
  }

  function filtersOf(filters) {
    if (!filters) return undefined;
    return Array.from(filters, function (filter) {
      return {
        name: String(filter.name),
        extensions: Array.from(filter.extensions || [], String),
      };
    });
  }

  function optional(value) {
    return value === undefined || value === null ? undefined : String(value);
  }

  // Resolves to the label of the pressed button.
  function message(text, options) {
    const o = messageOptions(options);
    return invoke("plugin:dialog|message", {
      message: String(text),
      title: optional(o.title),
      kind: optional(o.kind),
      okLabel: optional(o.okLabel),
      cancelLabel: optional(o.cancelLabel),
    });
  }

  // Resolves to true for yes, false for no (or a closed dialog).
  function ask(text, options) {
    const o = messageOptions(options);
    return invoke("plugin:dialog|ask", {
      message: String(text),
      title: optional(o.title),
      kind: optional(o.kind),
      yesLabel: optional(o.yesLabel),
      noLabel: optional(o.noLabel),
    });
  }

  // Resolves to true for ok, false for cancel (or a closed dialog).
  function confirm(text, options) {
    const o = messageOptions(options);
    return invoke("plugin:dialog|confirm", {
      message: String(text),
      title: optional(o.title),
      kind: optional(o.kind),
      okLabel: optional(o.okLabel),
      cancelLabel: optional(o.cancelLabel),
    });
  }

  // Resolves to the chosen path (a list of them with `multiple`), or null when cancelled.
  function open(options) {
    const o = options || {};
    return invoke("plugin:dialog|open", {
      options: {
        title: optional(o.title),
        multiple: o.multiple === undefined ? undefined : Boolean(o.multiple),
        directory: o.directory === undefined ? undefined : Boolean(o.directory),
        filters: filtersOf(o.filters),
        defaultPath: optional(o.defaultPath),
      },
    });
  }

  // Resolves to the chosen path, or null when cancelled.
  function save(options) {
    const o = options || {};
    return invoke("plugin:dialog|save", {
      options: {
        title: optional(o.title),
        filters: filtersOf(o.filters),
        defaultPath: optional(o.defaultPath),
      },
    });
  }

  const api = { message: message, ask: ask, confirm: confirm, open: open, save: save };

  velqo.__shell.addMember("dialog", api);
})();
