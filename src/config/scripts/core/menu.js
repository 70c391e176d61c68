// The menu member. This platform builds no native menus: every call reaches the program, which
// answers that menus are not supported.
(function () {
  function creator(kind) {
    return function (options) {
      return invoke("plugin:menu|new", { kind: kind, options: options === undefined ? {} : options });
    };
  }

  const Menu = {
    new: creator("Menu"),
    default: function () {
      return invoke("plugin:menu|create_default");
    },
  };

  defineMember("menu", {
    Menu: freeze(Menu),
    Submenu: freeze({ new: creator("Submenu") }),
    MenuItem: freeze({ new: creator("MenuItem") }),
    CheckMenuItem: freeze({ new: creator("Check") }),
    IconMenuItem: freeze({ new: creator("Icon") }),
    PredefinedMenuItem: freeze({ new: creator("Predefined") }),
  });
})();
