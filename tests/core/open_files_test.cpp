#include "core/open_files.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace velqo::core {
namespace {

TEST(OpenFileLimitTest, TheSoftLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_GT(before.rlim_max, 64u) << "the test needs a hard limit above 64";
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const auto raised = raise_open_file_limit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(raised) << raised.error().message;
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_EQ(*raised, static_cast<std::uint64_t>(before.rlim_max));
}

}  // namespace
}  // namespace velqo::core
