// The "clipboard-manager" plugin's page interface: window.velqo.clipboardManager.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;

  function readText() {
    return invoke("plugin:clipboard-manager|read_text", {});
  }

  function writeText(text) {
    return invoke("plugin:clipboard-manager|write_text", { text: String(text) });
  }

  // `altText` is what programs that take no HTML get; without it they get the HTML itself.
  function writeHtml(html, altText) {
    return invoke("plugin:clipboard-manager|write_html", {
      html: String(html),
      altText: altText === undefined || altText === null ? undefined : String(altText),
    });
  }

  // The clipboard's image: rgba() resolves to its pixels (a Uint8Array of straight RGBA, rows
  // from the top), size() to {width, height}.
  function readImage() {
    return invoke("plugin:clipboard-manager|read_image", {}).then(function (answer) {
      const pixels = new Uint8Array(answer.rgba);
      const size = Object.freeze({ width: answer.width, height: answer.height });
      return Object.freeze({
        rgba: function () {
          return Promise.resolve(new Uint8Array(pixels));
        },
        size: function () {
          return Promise.resolve(size);
        },
      });
    });
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // Takes an image file's bytes (PNG, JPEG, ...: an ArrayBuffer, a typed array or an array of
  // numbers), an object with rgba() and size() (such as readImage's), or {rgba, width, height}.
  function writeImage(image) {
    const command = "plugin:clipboard-manager|write_image";
    if (isBytes(image)) return invoke(command, image);
    if (Array.isArray(image)) return invoke(command, { image: image });
    if (image && typeof image.rgba === "function" && typeof image.size === "function") {
      return Promise.all([image.rgba(), image.size()]).then(function (parts) {
        return invoke(command, {
          image: { rgba: Array.from(parts[0]), width: parts[1].width, height: parts[1].height },
        });
      });
    }
    if (image && image.rgba !== undefined) {
      return invoke(command, {
        image: { rgba: Array.from(image.rgba), width: image.width, height: image.height },
      });
    }
    return Promise.reject(new TypeError("writeImage expects image bytes or RGBA pixels"));
  }

  function clear() {
    return invoke("plugin:clipboard-manager|clear", {});
  }

  const api = {
    readText: readText,
    writeText: writeText,
    writeHtml: writeHtml,
    readImage: readImage,
    writeImage: writeImage,
    clear: clear,
  };

  velqo.__shell.addMember("clipboardManager", api);
})();
