// The store's connection and the slot that holds it. Two locks, always taken in this order:
// the slot lock (whether a connection is there, and which) and the connection lock (all use
// of that connection). Store commands hold both from their first SQLite call to their answer,
// so they run one at a time.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/guarded.hpp"
#include "core/sqlite.hpp"

namespace velqo::store {

// One SQLite connection, opened without SQLite's own mutex: its lock keeps it to one thread.
class Database {
 public:
  Database(core::sqlite::Connection connection, std::string path)
      : m_connection(std::move(connection)), m_path(std::move(path)) {}

  // Exclusive use of the connection while it lives.
  class Lock {
   public:
    [[nodiscard]] sqlite3* get() const { return m_locked->get(); }

   private:
    friend class Database;
    explicit Lock(core::Guarded<core::sqlite::Connection>::Locked<core::sqlite::Connection> locked)
        : m_locked(std::move(locked)) {}
    core::Guarded<core::sqlite::Connection>::Locked<core::sqlite::Connection> m_locked;
  };

  [[nodiscard]] Lock lock() { return Lock(m_connection.lock()); }
  // The path it was opened with.
  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  core::Guarded<core::sqlite::Connection> m_connection;
  const std::string m_path;
};

// A shared cell holding the store's connection, or nothing. Copies refer to the same cell.
class DatabaseSlot {
  using Cell = core::Guarded<std::shared_ptr<Database>>;

 public:
  DatabaseSlot() : m_cell(std::make_shared<Cell>()) {}

  // The slot lock; the handle may be read and replaced while it is held.
  class Guard {
   public:
    [[nodiscard]] const std::shared_ptr<Database>& handle() const { return *m_handle; }
    [[nodiscard]] explicit operator bool() const { return *m_handle != nullptr; }
    // Puts a handle in (or empties the slot); the one dropped closes its connection unless
    // someone else still holds it.
    void reset(std::shared_ptr<Database> handle = nullptr) { *m_handle = std::move(handle); }
    [[nodiscard]] std::shared_ptr<Database> take() { return std::exchange(*m_handle, nullptr); }

   private:
    friend class DatabaseSlot;
    explicit Guard(const std::shared_ptr<Cell>& cell) : m_cell(cell), m_handle(cell->lock()) {}
    std::shared_ptr<Cell> m_cell;  // kept alive while its lock is held
    Cell::Locked<std::shared_ptr<Database>> m_handle;
  };

  [[nodiscard]] Guard lock() const { return Guard(m_cell); }

  // Puts a handle into the slot under the slot lock; one already there is dropped.
  void replace(std::shared_ptr<Database> handle) const { lock().reset(std::move(handle)); }

 private:
  std::shared_ptr<Cell> m_cell;
};

}  // namespace velqo::store
