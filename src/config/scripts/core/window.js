// The window member: windows by label (velqo.window.Window, getCurrentWindow, getAllWindows),
// and the drag region of the calling window.
//
// ShellWindow is a function declaration of the shared closure, so that webviewWindow.js (which
// runs before this file) can build on its prototype; methods are added to that same object.
function ShellWindow(label) {
  if (!(this instanceof ShellWindow)) throw new TypeError("Window must be called with new");
  defineProperty(this, "label", { value: StringType(label), enumerable: true });
}

(function () {
  function windowCall(command, label, extra) {
    const args = { label: label };
    if (extra !== undefined) args.value = extra;
    return invoke("plugin:window|" + command, args);
  }

  function define(name, body) {
    defineProperty(ShellWindow.prototype, name, { value: body, enumerable: false });
  }

  // Queries answered as they come.
  const plain = {
    scaleFactor: "scale_factor",
    isFullscreen: "is_fullscreen",
    isMinimized: "is_minimized",
    isMaximized: "is_maximized",
    isFocused: "is_focused",
    isDecorated: "is_decorated",
    isResizable: "is_resizable",
    isMaximizable: "is_maximizable",
    isMinimizable: "is_minimizable",
    isClosable: "is_closable",
    isVisible: "is_visible",
    isEnabled: "is_enabled",
    isAlwaysOnTop: "is_always_on_top",
    title: "title",
    theme: "theme",
    // Actions, answered with null.
    show: "show",
    hide: "hide",
    close: "close",
    destroy: "destroy",
    maximize: "maximize",
    minimize: "minimize",
    toggleMaximize: "toggle_maximize",
    startDragging: "start_dragging",
  };
  for (const name of Object.keys(plain)) {
    const command = plain[name];
    define(name, function () {
      return windowCall(command, this.label);
    });
  }

  const sizes = { innerSize: "inner_size", outerSize: "outer_size" };
  for (const name of Object.keys(sizes)) {
    const command = sizes[name];
    define(name, function () {
      return windowCall(command, this.label).then(physicalSizeOf);
    });
  }

  const positions = {
    innerPosition: "inner_position",
    outerPosition: "outer_position",
    cursorPosition: "cursor_position",
  };
  for (const name of Object.keys(positions)) {
    const command = positions[name];
    define(name, function () {
      return windowCall(command, this.label).then(physicalPositionOf);
    });
  }

  define("currentMonitor", function () {
    return windowCall("current_monitor", this.label).then(monitorOf);
  });
  define("primaryMonitor", function () {
    return windowCall("primary_monitor", this.label).then(monitorOf);
  });
  define("availableMonitors", function () {
    return windowCall("available_monitors", this.label).then(function (list) {
      return list.map(monitorOf);
    });
  });
  // x and y in physical pixels of the screen.
  define("monitorFromPoint", function (x, y) {
    return invoke("plugin:window|monitor_from_point", {
      label: this.label,
      x: dpiNumber(x),
      y: dpiNumber(y),
    }).then(monitorOf);
  });

  define("setSize", function (size) {
    try {
      return windowCall("set_size", this.label, sizeArgument(size));
    } catch (failure) {
      return PromiseType.reject(failure);
    }
  });
  define("setPosition", function (position) {
    try {
      return windowCall("set_position", this.label, positionArgument(position));
    } catch (failure) {
      return PromiseType.reject(failure);
    }
  });
  define("setFullscreen", function (fullscreen) {
    return windowCall("set_fullscreen", this.label, !!fullscreen);
  });
  define("setAlwaysOnTop", function (alwaysOnTop) {
    return windowCall("set_always_on_top", this.label, !!alwaysOnTop);
  });
  freeze(ShellWindow.prototype);
  freeze(ShellWindow);

  function getCurrentWindow() {
    return new ShellWindow(config.label);
  }

  function getAllWindows() {
    return invoke("plugin:window|get_all_windows", {}).then(function (labels) {
      return labels.map(function (label) {
        return new ShellWindow(label);
      });
    });
  }

  function startDragging() {
    return invoke("plugin:window|start_dragging", { label: config.label });
  }

  function toggleMaximize() {
    return invoke("plugin:window|internal_toggle_maximize", { label: config.label });
  }

  // The drag region: a left press on an element that itself carries the attribute (with any
  // value but "false") moves the window; a double press toggles the maximised state.
  function onMouseDown(event) {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof ElementType)) return;
    const value = target.getAttribute(config.dragRegion);
    if (value === null || value === "false") return;
    event.preventDefault();
    const action = event.detail === 2 ? toggleMaximize() : startDragging();
    action.catch(logError);
  }
  window.addEventListener("mousedown", onMouseDown, true);

  defineMember("window", {
    label: config.label,
    startDragging: startDragging,
    toggleMaximize: toggleMaximize,
    Window: ShellWindow,
    getCurrentWindow: getCurrentWindow,
    getAllWindows: getAllWindows,
  });
})();
