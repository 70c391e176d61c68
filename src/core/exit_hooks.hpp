// Work that must be done even when the program ends at once, without its destructors (the
// shell's exit, from whatever thread asked): ending the child servers the program runs, which
// would otherwise outlive it. An ExitHook registers its work for as long as it lives.
#pragma once

#include <cstdint>
#include <functional>

namespace velqo::core {

class ExitHook {
 public:
  explicit ExitHook(std::function<void()> work);
  ~ExitHook();
  ExitHook(const ExitHook&) = delete;
  ExitHook& operator=(const ExitHook&) = delete;

 private:
  std::uint64_t m_id;
};

// Runs the work of every live hook, once; a quick exit calls it right before it ends the process.
void run_exit_hooks() noexcept;

}  // namespace velqo::core
