// The webviewWindow member: a new window with its web view.
//   const w = new velqo.webviewWindow.WebviewWindow("report", { url: "report.html", width: 640 });
//   await w.created;   // the window exists (or the promise rejects with the reason)
// The options are the keys of a window definition; the url is one of the program's own pages
// (a path) or an http(s) URL. A WebviewWindow is a velqo.window.Window as well.
function WebviewWindow(label, options) {
  if (!(this instanceof WebviewWindow))
    throw new TypeError("WebviewWindow must be called with new");
  ShellWindow.call(this, label);
  defineProperty(this, "created", {
    value: invoke("plugin:webview|create_webview_window", {
      options: definitionOf(label, options),
    }).then(function () {}),
  });
}
WebviewWindow.prototype = createObject(ShellWindow.prototype, {
  constructor: { value: WebviewWindow, writable: true, configurable: true },
});
freeze(WebviewWindow.prototype);
freeze(WebviewWindow);

(function () {
  function handle(label) {
    const window = createObject(WebviewWindow.prototype);
    ShellWindow.call(window, label);
    return window;
  }

  function getCurrentWebviewWindow() {
    return handle(config.label);
  }

  function getAllWebviewWindows() {
    return invoke("plugin:window|get_all_windows", {}).then(function (labels) {
      return labels.map(handle);
    });
  }

  defineMember("webviewWindow", {
    WebviewWindow: WebviewWindow,
    getCurrentWebviewWindow: getCurrentWebviewWindow,
    getAllWebviewWindows: getAllWebviewWindows,
  });
})();
