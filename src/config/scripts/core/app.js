// The app member: what the program says about itself.
defineMember("app", {
  getName: function () {
    return invoke("plugin:app|name");
  },
  getVersion: function () {
    return invoke("plugin:app|version");
  },
  getIdentifier: function () {
    return invoke("plugin:app|identifier");
  },
  getShellVersion: function () {
    return invoke("plugin:app|shell_version");
  },
  getBundleType: function () {
    return invoke("plugin:app|bundle_type");
  },
});
