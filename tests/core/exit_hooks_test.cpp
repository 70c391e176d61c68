#include "core/exit_hooks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velqo::core {
namespace {

TEST(ExitHooks, RunTheLiveHooksOnce) {
  std::vector<int> ran;
  ExitHook first([&] { ran.push_back(1); });
  std::optional<ExitHook> gone(std::in_place, [&] { ran.push_back(2); });
  ExitHook failing([] { throw std::runtime_error("no"); });
  ExitHook third([&] { ran.push_back(3); });
  gone.reset();
  run_exit_hooks();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  run_exit_hooks();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace velqo::core
