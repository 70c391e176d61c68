// The "sql" plugin's page interface: window.velqo.sql.
(function () {
  "use strict";
  const velqo = window.velqo;
  if (!velqo || !velqo.core) return;
  const invoke = velqo.core.invoke;
  const isView = ArrayBuffer.isView;
  const ArrayBufferType = ArrayBuffer;
  const Uint8ArrayType = Uint8Array;
  const arrayFrom = Array.from;
  const isArray = Array.isArray;

  // Byte buffers go as arrays of numbers (the program binds them as blobs); JSON would turn a
  // Uint8Array into an object.
  function bindable(values) {
    if (values === undefined || values === null) return [];
    if (!isArray(values)) throw new TypeError("bindValues must be an array");
    return values.map(function (value) {
      if (value instanceof ArrayBufferType) return arrayFrom(new Uint8ArrayType(value));
      if (isView(value)) {
        return arrayFrom(new Uint8ArrayType(value.buffer, value.byteOffset, value.byteLength));
      }
      return value === undefined ? null : value;
    });
  }

  // A loaded database, named by the text it was loaded with ("sqlite:<file>").
  function Database(path) {
    if (!(this instanceof Database)) throw new TypeError("Database must be called with new");
    Object.defineProperty(this, "path", { value: String(path), enumerable: true });
  }

  // Opens (or creates) the database; a relative file lies in the program's config folder.
  Database.load = function (path) {
    return invoke("plugin:sql|load", { db: String(path) }).then(function (db) {
      return new Database(db);
    });
  };

  // Runs the statements; resolves to {rowsAffected, lastInsertId}.
  Database.prototype.execute = function (query, bindValues) {
    const db = this.path;
    return new Promise(function (resolve) {
      const args = { db: db, query: String(query), values: bindable(bindValues) };
      resolve(invoke("plugin:sql|execute", args));
    }).then(function (result) {
      return { rowsAffected: result[0], lastInsertId: result[1] };
    });
  };

  // Resolves to the rows, each an object of column name -> value.
  Database.prototype.select = function (query, bindValues) {
    const db = this.path;
    return new Promise(function (resolve) {
      const args = { db: db, query: String(query), values: bindable(bindValues) };
      resolve(invoke("plugin:sql|select", args));
    });
  };

  Database.prototype.close = function () {
    return invoke("plugin:sql|close", { db: this.path });
  };

  Object.freeze(Database.prototype);
  Object.freeze(Database);

  const api = { Database: Database };

  velqo.__shell.addMember("sql", api);
})();
