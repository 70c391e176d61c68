// A value together with the mutex that guards it: the value is reached only through a locked
// handle or inside with(fn), so no access can forget the lock.
//
//   core::Guarded<std::map<std::string, int>> counts;
//   counts.with([](auto& map) { ++map["a"]; });
//   auto locked = counts.lock();  // held until `locked` goes
//   locked->erase("a");
#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace velqo::core {

template <class T, class Mutex = std::mutex>
class Guarded {
 public:
  // Exclusive access while it lives. V is T or const T.
  template <class V>
  class Locked {
   public:
    [[nodiscard]] V& operator*() const { return *m_value; }
    [[nodiscard]] V* operator->() const { return m_value; }
    // The lock itself, for a condition variable's wait (which releases and retakes it).
    [[nodiscard]] std::unique_lock<Mutex>& held() { return m_lock; }
    // Releases the lock early (to call out without holding it); the value may not be reached
    // through the handle until relock().
    void unlock() { m_lock.unlock(); }
    void relock() { m_lock.lock(); }

   private:
    friend class Guarded;
    Locked(Mutex& mutex, V& value) : m_lock(mutex), m_value(&value) {}
    std::unique_lock<Mutex> m_lock;
    V* m_value;
  };

  Guarded() = default;
  template <class... Args>
  requires std::is_constructible_v<T, Args...>
  explicit Guarded(std::in_place_t, Args&&... args) : m_value(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : m_value(std::move(value)) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Locked<T> lock() { return Locked<T>(m_mutex, m_value); }
  [[nodiscard]] Locked<const T> lock() const { return Locked<const T>(m_mutex, m_value); }

  // Runs fn(value) under the lock and gives its result.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    const std::scoped_lock held(m_mutex);
    return std::forward<Fn>(fn)(m_value);
  }
  template <class Fn>
  decltype(auto) with(Fn&& fn) const {
    const std::scoped_lock held(m_mutex);
    return std::forward<Fn>(fn)(m_value);
  }

  // A copy of the value, taken under the lock.
  [[nodiscard]] T get() const {
    const std::scoped_lock held(m_mutex);
    return m_value;
  }
  void set(T value) {
    const std::scoped_lock held(m_mutex);
    m_value = std::move(value);
  }

 private:
  mutable Mutex m_mutex;
  T m_value{};
};

}  // namespace velqo::core
