// The "shell" plugin's page interface: window.velqo.shell.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  const api = {
    // Only mailto:, tel:, http:// and https:// targets are opened.
    open: function (path, openWith) {
      const args = { path: String(path) };
      if (openWith !== undefined && openWith !== null) args.with = String(openWith);
      return invoke("plugin:shell|open", args);
    },
  };

  velqo.__shell.addMember("shell", api);

  // The window a link's target names: "" for this page's own (no target, _self, _parent, _top,
  // this window's name or a frame of the page), "new" for one that does not exist yet.
  function linkWindow(link) {
    let target = link.getAttribute("target");
    if (target === null) {
      const base = document.querySelector("base[target]");
      target = base ? base.getAttribute("target") : "";
    }
    const keyword = target.toLowerCase();
    if (target === "" || keyword === "_self" || keyword === "_parent" || keyword === "_top") {
      return "";
    }
    if (keyword === "_blank") return "new";
    if (target === window.name) return "";
    for (const frame of document.querySelectorAll("iframe[name], frame[name]")) {
      if (frame.getAttribute("name") === target) return "";
    }
    return "new";
  }

  // The web view opens no second window: a link that targets a new one goes to the system
  // browser instead, through open (so its grant and its pattern apply). A page that handles the
  // click itself keeps it.
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    const start = event.target instanceof Element ? event.target : null;
    const link = start ? start.closest("a[href], area[href]") : null;
    // SVG links have no string href; a download link is not a window.
    if (!link || typeof link.href !== "string" || link.hasAttribute("download")) return;
    if (linkWindow(link) !== "new") return;
    event.preventDefault();
    api.open(link.href).catch(function (error) {
      console.error("cannot open " + link.href + ": " + error);
    });
  });
})();
