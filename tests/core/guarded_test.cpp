// A value behind its lock: every access path excludes the others, and a condition variable can
// wait on the held handle.
#include "core/guarded.hpp"

#include <condition_variable>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velqo::core {
namespace {

TEST(Guarded, HandlesAndCallbacksNeverInterleave) {
  // Each writer reads, yields and writes back: without mutual exclusion updates are lost.
  Guarded<std::map<std::string, int>> counts;
  constexpr int rounds = 2000;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < rounds; ++i) {
          if (t % 2 == 0) {
            counts.with([](auto& map) {
              const int seen = map["n"];
              std::this_thread::yield();
              map["n"] = seen + 1;
            });
          } else {
            auto locked = counts.lock();
            const int seen = (*locked)["n"];
            std::this_thread::yield();
            (*locked)["n"] = seen + 1;
          }
        }
      });
    }
  }
  const Guarded<std::map<std::string, int>>& read_only = counts;
  EXPECT_EQ(read_only.with([](const auto& map) { return map.at("n"); }), 4 * rounds);
  EXPECT_EQ(read_only.lock()->size(), 1u);
}

TEST(Guarded, ACopyOutAndAValueIn) {
  Guarded<std::string> text(std::string("first"));
  EXPECT_EQ(text.get(), "first");
  text.set("second");
  EXPECT_EQ(text.get(), "second");
  Guarded<std::vector<int>> filled(std::in_place, 3u, 7);
  EXPECT_EQ(filled.get(), (std::vector<int>{7, 7, 7}));
}

TEST(Guarded, AConditionVariableWaitsOnTheHeldLock) {
  Guarded<bool> ready(false);
  std::condition_variable changed;
  std::jthread setter([&] {
    ready.set(true);
    changed.notify_all();
  });
  auto locked = ready.lock();
  changed.wait(locked.held(), [&] { return *locked; });
  EXPECT_TRUE(*locked);
}

}  // namespace
}  // namespace velqo::core
