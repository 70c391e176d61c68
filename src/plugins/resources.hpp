// Objects that pages hold by a numeric id (a "resource id"): open files, images, HTTP requests,
// pending updates. One table for the process; "plugin:resources|close" drops any of them.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/guarded.hpp"

namespace velqo::plugins {

class ResourceTable {
 public:
  using Id = std::uint32_t;

  // Keeps the object and returns its new id (ids are never reused).
  template <class T>
  Id add(std::shared_ptr<T> object) {
    auto table = m_table.lock();
    const Id id = table->next++;
    table->objects.emplace(id, Entry{std::move(object), &type_tag<T>});
    return id;
  }

  // The object under `id` if it is a T; null when the id is unknown or of another kind.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get(Id id) const {
    auto table = m_table.lock();
    auto it = table->objects.find(id);
    if (it == table->objects.end() || it->second.tag != &type_tag<T>) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
  }

  // Removes and returns the object if it is a T.
  template <class T>
  std::shared_ptr<T> take(Id id) {
    auto table = m_table.lock();
    auto it = table->objects.find(id);
    if (it == table->objects.end() || it->second.tag != &type_tag<T>) return nullptr;
    auto object = std::static_pointer_cast<T>(std::move(it->second.object));
    table->objects.erase(it);
    return object;
  }

  // Drops whatever is under `id`; false when nothing is.
  bool close(Id id);

 private:
  template <class T>
  static inline const char type_tag = 0;

  struct Entry {
    std::shared_ptr<void> object;
    const char* tag;
  };
  struct Table {
    Id next = 1;
    std::unordered_map<Id, Entry> objects;
  };
  core::Guarded<Table> m_table;
};

}  // namespace velqo::plugins
