// Storage for process-wide singletons that must outlive every other static object: threads that
// are still running while the process exits (the child reaper, loggers used from destructors)
// may touch them after main() returns, so they are built once and never destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace velqo::core {

template <class T>
class Immortal {
 public:
  template <class... Args>
  explicit Immortal(Args&&... args) {
    std::construct_at(get(), std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  [[nodiscard]] T* get() noexcept { return reinterpret_cast<T*>(m_storage); }
  [[nodiscard]] T& operator*() noexcept { return *get(); }
  [[nodiscard]] T* operator->() noexcept { return get(); }

 private:
  alignas(T) std::byte m_storage[sizeof(T)];
};

}  // namespace velqo::core
