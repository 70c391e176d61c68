#include "app/big_stack.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <string>

namespace velqo::app {
namespace {

std::size_t own_stack_size() {
  pthread_attr_t attr;
  EXPECT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
  std::size_t size = 0;
  ::pthread_attr_getstacksize(&attr, &size);
  ::pthread_attr_destroy(&attr);
  return size;
}

TEST(BigStack, RunsOnAThreadWithTheStackAsked) {
  EXPECT_EQ(kContextStackSize, 8'388'608u);
  const auto caller = ::pthread_self();
  auto result = run_with_stack_for(kContextStackSize, [&] {
    EXPECT_FALSE(::pthread_equal(::pthread_self(), caller));
    return own_stack_size();
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, kContextStackSize);
}

TEST(BigStack, ReportsExceptionsAndThreadsThatCannotStart) {
  auto threw = run_with_stack_for(kContextStackSize,
                                  []() -> int { throw std::runtime_error("bad window table"); });
  ASSERT_FALSE(threw);
  EXPECT_EQ(threw.error().kind, ThreadFailure::Kind::threw);
  EXPECT_EQ(threw.error().message, "bad window table");

  // A stack smaller than the system's minimum is refused before any thread starts.
  bool ran = false;
  auto refused = run_with_stack(1, [&] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ThreadFailure::Kind::not_started);
  EXPECT_EQ(refused.error().message, "Invalid argument (os error 22)");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velqo::app
