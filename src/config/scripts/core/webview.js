// The webview member: web views by label. Every window holds one under its own label;
// `new Webview(window, label, options)` adds another to a window, at options.x, options.y with
// options.width x options.height (logical), showing options.url.
const webviewAssign = Object.assign;

// A web view that exists already (or whose creation has been asked for).
function webviewHandle(windowLabel, label) {
  const view = createObject(Webview.prototype);
  defineProperty(view, "label", { value: StringType(label), enumerable: true });
  defineProperty(view, "window", { value: new ShellWindow(windowLabel), enumerable: true });
  return view;
}

// The window definition a page gives, with the label it names.
function definitionOf(label, options) {
  const definition = webviewAssign({}, options === undefined ? {} : options);
  definition.label = StringType(label);
  return definition;
}

function Webview(window, label, options) {
  if (!(this instanceof Webview)) throw new TypeError("Webview must be called with new");
  const windowLabel = window instanceof ShellWindow ? window.label : StringType(window);
  defineProperty(this, "label", { value: StringType(label), enumerable: true });
  defineProperty(this, "window", { value: new ShellWindow(windowLabel), enumerable: true });
  // Settles once the web view exists, or with the reason it could not be made.
  defineProperty(this, "created", {
    value: invoke("plugin:webview|create_webview", {
      windowLabel: windowLabel,
      options: definitionOf(label, options),
    }).then(function () {}),
  });
}

(function () {
  function viewCall(command, label, extra) {
    const args = webviewAssign({ label: label }, extra);
    return invoke("plugin:webview|" + command, args);
  }

  function define(name, body) {
    defineProperty(Webview.prototype, name, { value: body, enumerable: false });
  }

  define("position", function () {
    return viewCall("webview_position", this.label).then(physicalPositionOf);
  });
  define("size", function () {
    return viewCall("webview_size", this.label).then(physicalSizeOf);
  });
  define("setSize", function (size) {
    try {
      return viewCall("set_webview_size", this.label, { value: sizeArgument(size) });
    } catch (failure) {
      return PromiseType.reject(failure);
    }
  });
  define("close", function () {
    return viewCall("webview_close", this.label);
  });
  // Moves a web view that was added to a window into another window.
  define("reparent", function (window) {
    const target = window instanceof ShellWindow ? window.label : StringType(window);
    return viewCall("reparent", this.label, { window: target });
  });
  define("toggleDevtools", function () {
    return viewCall("internal_toggle_devtools", this.label);
  });
  freeze(Webview.prototype);
  freeze(Webview);

  function getCurrentWebview() {
    return webviewHandle(config.label, config.webviewLabel);
  }

  function getAllWebviews() {
    return invoke("plugin:webview|get_all_webviews", {}).then(function (list) {
      return list.map(function (entry) {
        return webviewHandle(entry.windowLabel, entry.label);
      });
    });
  }

  defineMember("webview", {
    label: config.webviewLabel,
    Webview: Webview,
    getCurrentWebview: getCurrentWebview,
    getAllWebviews: getAllWebviews,
  });
})();
