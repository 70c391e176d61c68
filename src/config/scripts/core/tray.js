// The tray member. This platform has no tray icons: every call reaches the program, which
// answers that the tray is not supported.
defineMember("tray", {
  TrayIcon: freeze({
    new: function (options) {
      return invoke("plugin:tray|new", { options: options === undefined ? {} : options });
    },
    getById: function (id) {
      return invoke("plugin:tray|get_by_id", { id: String(id) });
    },
    removeById: function (id) {
      return invoke("plugin:tray|remove_by_id", { id: String(id) });
    },
  }),
});
