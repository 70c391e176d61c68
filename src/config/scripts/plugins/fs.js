// The "fs" plugin's page interface: window.velqo.fs.
//
// Paths are absolute text paths. The program refuses every path outside the file scope with
// "forbidden path: <path>"; every failure rejects the promise with a text.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;
  const isView = ArrayBuffer.isView;
  const ArrayBufferType = ArrayBuffer;
  const Uint8ArrayType = Uint8Array;
  const DateType = Date;
  const arrayFrom = Array.from;
  const isArray = Array.isArray;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const StringType = String;
  const NumberType = Number;
  const encoder = new TextEncoder();
  const encode = encoder.encode.bind(encoder);
  const asyncIteratorSymbol = Symbol.asyncIterator;
  const PromiseType = Promise;
  const resolved = PromiseType.resolve.bind(PromiseType);
  const rejected = PromiseType.reject.bind(PromiseType);

  const SeekMode = freeze({ Start: 0, Current: 1, End: 2 });

  // Bytes go to the program as an array of numbers 0..255.
  function byteArray(data) {
    if (data instanceof ArrayBufferType) return arrayFrom(new Uint8ArrayType(data));
    if (isView(data)) {
      return arrayFrom(new Uint8ArrayType(data.buffer, data.byteOffset, data.byteLength));
    }
    if (isArray(data)) return data;
    throw new TypeError("data must be a Uint8Array, an ArrayBuffer or an array of bytes");
  }

  function date(ms) {
    return ms === null || ms === undefined ? null : new DateType(ms);
  }

  // {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime, readonly, mode}; the times
  // are Dates, or null where the file system keeps none.
  function fileInfo(info) {
    return {
      isFile: info.isFile,
      isDirectory: info.isDirectory,
      isSymlink: info.isSymlink,
      size: info.size,
      mtime: date(info.mtime),
      atime: date(info.atime),
      birthtime: date(info.birthtime),
      readonly: info.readonly,
      mode: info.mode,
    };
  }

  function closeResource(rid) {
    return invoke("plugin:resources|close", { rid: rid });
  }

  // An open file, by its resource id.
  function FileHandle(rid) {
    if (!(this instanceof FileHandle)) throw new TypeError("FileHandle must be called with new");
    defineProperty(this, "rid", { value: rid, enumerable: true });
  }
  // Reads into the buffer (a Uint8Array); resolves to the number of bytes read, 0 at the end.
  FileHandle.prototype.read = function (buffer) {
    if (!(buffer instanceof Uint8ArrayType)) {
      return rejected(new TypeError("read needs a Uint8Array"));
    }
    return invoke("plugin:fs|read", { rid: this.rid, len: buffer.byteLength }).then(
      function (answer) {
        buffer.set(answer.data);
        return answer.nread;
      },
    );
  };
  // Writes all the bytes; resolves to their number.
  FileHandle.prototype.write = function (data) {
    try {
      return invoke("plugin:fs|write", { rid: this.rid, data: byteArray(data) });
    } catch (failure) {
      return rejected(failure);
    }
  };
  // Moves the position (whence: SeekMode.Start, Current or End); resolves to the new position.
  FileHandle.prototype.seek = function (offset, whence) {
    return invoke("plugin:fs|seek", {
      rid: this.rid,
      offset: NumberType(offset),
      whence: whence === undefined ? SeekMode.Start : NumberType(whence),
    });
  };
  FileHandle.prototype.stat = function () {
    return invoke("plugin:fs|fstat", { rid: this.rid }).then(fileInfo);
  };
  FileHandle.prototype.close = function () {
    return closeResource(this.rid);
  };
  freeze(FileHandle.prototype);
  freeze(FileHandle);

  // The lines of a text file, read one at a time as they are asked for:
  //   for await (const line of velqo.fs.readTextFileLines(path)) { ... }
  // The file is opened with the first line and closed after the last one (or when the loop is
  // left early).
  function readTextFileLines(path) {
    let rid = null;
    let done = false;
    function finish() {
      done = true;
      if (rid === null) return resolved();
      const closing = closeResource(rid);
      rid = null;
      return closing;
    }
    // One step at a time, even when the page asks for several lines without waiting.
    let queue = resolved();
    function next() {
      const step = queue.then(nextLine);
      queue = step.then(
        function () {},
        function () {},
      );
      return step;
    }
    function nextLine() {
      if (done) return { value: undefined, done: true };
      const opened =
        rid === null
          ? invoke("plugin:fs|read_text_file_lines", { path: StringType(path) }).then(
              function (id) {
                rid = id;
              },
            )
          : resolved();
      return opened
        .then(function () {
          return invoke("plugin:fs|read_text_file_lines_next", { rid: rid });
        })
        .then(
          function (answer) {
            if (answer.line === null) {
              return finish().then(function () {
                return { value: undefined, done: true };
              });
            }
            return { value: answer.line, done: false };
          },
          function (failure) {
            return finish().then(function () {
              throw failure;
            });
          },
        );
    }
    const iterator = {
      next: next,
      return: function () {
        const step = queue.then(function () {
          return finish().then(function () {
            return { value: undefined, done: true };
          });
        });
        queue = step.then(
          function () {},
          function () {},
        );
        return step;
      },
    };
    iterator[asyncIteratorSymbol] = function () {
      return iterator;
    };
    return iterator;
  }

  const api = {
    SeekMode: SeekMode,
    FileHandle: FileHandle,
    // Resolves to the file's text (the file must be UTF-8).
    readTextFile: function (path) {
      return invoke("plugin:fs|read_text_file", { path: StringType(path) });
    },
    // Resolves to the file's bytes as a Uint8Array.
    readFile: function (path) {
      return invoke("plugin:fs|read_file", { path: StringType(path) }).then(function (bytes) {
        return new Uint8ArrayType(bytes);
      });
    },
    // options: {append, create (default true), createNew}.
    writeFile: function (path, data, options) {
      try {
        const args = { path: StringType(path), data: byteArray(data) };
        if (options !== undefined) args.options = options;
        return invoke("plugin:fs|write_file", args);
      } catch (failure) {
        return rejected(failure);
      }
    },
    // The text in UTF-8; options as for writeFile.
    writeTextFile: function (path, text, options) {
      return api.writeFile(path, encode(StringType(text)), options);
    },
    exists: function (path) {
      return invoke("plugin:fs|exists", { path: StringType(path) });
    },
    // options: {recursive}.
    mkdir: function (path, options) {
      const args = { path: StringType(path) };
      if (options !== undefined) args.options = options;
      return invoke("plugin:fs|mkdir", args);
    },
    // Resolves to [{name, isDirectory, isFile, isSymlink}], sorted by name; each entry is
    // described as it is, so a link is a link whatever it points at.
    readDir: function (path) {
      return invoke("plugin:fs|read_dir", { path: StringType(path) });
    },
    stat: function (path) {
      return invoke("plugin:fs|stat", { path: StringType(path) }).then(fileInfo);
    },
    // As stat, but a link is described itself rather than what it points at.
    lstat: function (path) {
      return invoke("plugin:fs|lstat", { path: StringType(path) }).then(fileInfo);
    },
    // options: {read, write, append, truncate, create, createNew}; read alone when none of
    // read, write and append is given. Resolves to a FileHandle.
    open: function (path, options) {
      return invoke("plugin:fs|open", {
        path: StringType(path),
        options: options === undefined ? { read: true } : options,
      }).then(function (rid) {
        return new FileHandle(rid);
      });
    },
    readTextFileLines: readTextFileLines,
  };

  velqo.__shell.addMember("fs", api);
})();
