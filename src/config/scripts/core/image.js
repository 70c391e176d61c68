// The image member: images that the program holds for the page (straight RGBA pixels), each
// under a resource id until it is closed.
(function () {
  // Numbers 0..255 as a plain array, the form in which bytes travel to the program.
  function byteArray(data) {
    if (data instanceof ArrayBuffer) return Array.from(new Uint8Array(data));
    if (ArrayBuffer.isView(data)) {
      return Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    }
    return Array.from(data);
  }

  function Image(rid) {
    if (!(this instanceof Image)) throw new TypeError("Image must be called with new");
    Object.defineProperty(this, "rid", { value: rid, enumerable: true });
  }
  function made(rid) {
    return new Image(rid);
  }

  // An image from RGBA bytes (4 * width * height of them).
  Image.new = function (rgba, width, height) {
    return invoke("plugin:image|new", { rgba: byteArray(rgba), width: width, height: height }).then(
      made,
    );
  };
  // An image from the bytes of a PNG, JPEG or ICO file.
  Image.fromBytes = function (bytes) {
    return invoke("plugin:image|from_bytes", { bytes: byteArray(bytes) }).then(made);
  };
  // An image from a PNG, JPEG or ICO file that the file-system scope allows.
  Image.fromPath = function (path) {
    return invoke("plugin:image|from_path", { path: String(path) }).then(made);
  };
  Image.prototype.rgba = function () {
    return invoke("plugin:image|rgba", { rid: this.rid }).then(function (bytes) {
      return new Uint8Array(bytes);
    });
  };
  // {width, height}
  Image.prototype.size = function () {
    return invoke("plugin:image|size", { rid: this.rid });
  };
  Image.prototype.close = function () {
    return invoke("plugin:resources|close", { rid: this.rid });
  };
  freeze(Image.prototype);
  freeze(Image);

  defineMember("image", { Image: Image });
})();
