#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "../core/scoped_env.hpp"

namespace velqo::platform {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Collects the starts the instance hands over.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SecondStart> starts;

    void add(SecondStart start) {
      std::lock_guard lock(mutex);
      starts.push_back(std::move(start));
      changed.notify_all();
    }
    std::vector<SecondStart> wait_for(std::size_t n) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, 10s, [&] { return starts.size() >= n; });
      return starts;
    }
  };

  std::unique_ptr<SingleInstance> first() {
    auto claim = SingleInstance::acquire(dir.path(), "app.velqo.test", {{"velqo"}, "/"});
    EXPECT_TRUE(claim) << claim.error().message;
    EXPECT_FALSE(claim->forwarded());
    return std::move(claim->instance);
  }

  bool forwarded(const SecondStart& start) {
    auto claim = SingleInstance::acquire(dir.path(), "app.velqo.test", start);
    EXPECT_TRUE(claim) << claim.error().message;
    return claim && claim->forwarded();
  }

  test::TempDir dir;
};

TEST_F(SingleInstanceTest, LaterStartsReachTheInstanceInOrder) {
  auto instance = first();
  ASSERT_TRUE(instance);
  // Starts made before the instance serves wait in the socket's queue.
  const SecondStart one{{"/usr/bin/velqo", "/d/a.txt"}, "/home/u"};
  const SecondStart two{{"/usr/bin/velqo"}, "/"};
  const SecondStart three{{"/usr/bin/velqo", "--flag1", "", "file:///d/b%20c.txt", "\xFF"},
                          "/tmp/dir with space"};
  ASSERT_TRUE(forwarded(one));
  Inbox inbox;
  instance->serve([&](SecondStart start) { inbox.add(std::move(start)); });
  ASSERT_TRUE(forwarded(two));
  ASSERT_TRUE(forwarded(three));
  EXPECT_EQ(inbox.wait_for(3), (std::vector<SecondStart>{one, two, three}));
}

TEST_F(SingleInstanceTest, TheNextStartTakesOverWhenTheInstanceEnds) {
  auto instance = first();
  ASSERT_TRUE(instance);
  const auto socket = instance->socket_path();
  EXPECT_TRUE(std::filesystem::exists(socket));
  instance.reset();
  EXPECT_FALSE(std::filesystem::exists(socket));
  auto again = first();
  EXPECT_TRUE(again);

  // A socket left behind by an instance that died is replaced.
  again.reset();
  std::ofstream(socket) << "stale";
  auto third = first();
  ASSERT_TRUE(third);
  Inbox inbox;
  third->serve([&](SecondStart start) { inbox.add(std::move(start)); });
  ASSERT_TRUE(forwarded({{"velqo", "x"}, "/"}));
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

TEST_F(SingleInstanceTest, SecondProcessForwardsAndGoesAway) {
  auto instance = first();
  ASSERT_TRUE(instance);
  Inbox inbox;
  instance->serve([&](SecondStart start) { inbox.add(std::move(start)); });

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto claim = SingleInstance::acquire(dir.path(), "app.velqo.test",
                                         {{"/usr/bin/velqo", "from-child"}, "/child"});
    ::_exit(claim && claim->forwarded() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(inbox.wait_for(1),
            (std::vector<SecondStart>{{{"/usr/bin/velqo", "from-child"}, "/child"}}));
}

TEST_F(SingleInstanceTest, MalformedStartsAreDroppedAndServingGoesOn) {
  auto instance = first();
  ASSERT_TRUE(instance);
  Inbox inbox;
  instance->serve([&](SecondStart start) { inbox.add(std::move(start)); });
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, instance->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    ::close(fd);
  }
  ASSERT_TRUE(forwarded({{"velqo"}, "/after"}));
  EXPECT_EQ(inbox.wait_for(1), (std::vector<SecondStart>{{{"velqo"}, "/after"}}));
}

TEST(SingleInstanceMessage, EncodingRoundTrip) {
  const SecondStart start{{"/usr/bin/velqo", "", "a b", "文件"}, ""};
  EXPECT_EQ(decode_second_start(encode_second_start(start)), start);
  EXPECT_EQ(decode_second_start(encode_second_start({{}, "/x"})), (SecondStart{{}, "/x"}));
  EXPECT_EQ(decode_second_start(""), std::nullopt);
  EXPECT_EQ(decode_second_start("velqo-start-1"), std::nullopt);
  EXPECT_EQ(decode_second_start(std::string("other-magic\0/\0", 14)), std::nullopt);
}

TEST(SingleInstanceMessage, PathsTooLongForASocketAreRefused) {
  const std::filesystem::path deep = "/" + std::string(120, 'd');
  auto claim = SingleInstance::acquire(deep, "app", {{"velqo"}, "/"});
  ASSERT_FALSE(claim);
  EXPECT_TRUE(claim.error().message.starts_with("socket path too long: ")) << claim.error().message;
}

}  // namespace
}  // namespace velqo::platform
