#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/paths.hpp"
#include "support/scoped_env.hpp"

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

// --- Another user of the machine, played by a process under uid 65534 (needs root) ---

constexpr int kOtherUid = 65534;

// A folder all users may write, as a shared runtime folder is.
class SharedFolder {
 public:
  SharedFolder() {
    std::string pattern = "/tmp/velqo-shared-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    std::filesystem::permissions(m_path, std::filesystem::perms::all);
  }
  ~SharedFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Runs a Python script as the other user; its standard output is read line by line.
class OtherUser {
 public:
  OtherUser(const std::string& script, const std::vector<std::filesystem::path>& args) {
    std::string command = "exec setpriv --reuid=" + std::to_string(kOtherUid) +
                          " --regid=" + std::to_string(kOtherUid) +
                          " --clear-groups /usr/bin/python3 -c '" + script + "'";
    for (const auto& arg : args) command += " '" + arg.string() + "'";
    m_pipe.reset(::popen(command.c_str(), "r"));
  }
  [[nodiscard]] std::string line() {
    char buffer[256] = {};
    if (!m_pipe || std::fgets(buffer, sizeof(buffer), m_pipe.get()) == nullptr) return "";
    std::string text(buffer);
    if (text.ends_with('\n')) text.pop_back();
    return text;
  }

 private:
  struct Close {
    void operator()(FILE* f) const { ::pclose(f); }
  };
  std::unique_ptr<FILE, Close> m_pipe;
};

// The tests play another user with setpriv, which needs root: without either they fail.
void require_other_user() {
  ASSERT_EQ(::geteuid(), 0u) << "these cases run a process as another user and need root";
  ASSERT_EQ(std::system("command -v setpriv >/dev/null 2>&1"), 0)
      << "setpriv (util-linux) is not installed";
  ASSERT_EQ(::access("/usr/bin/python3", X_OK), 0) << "/usr/bin/python3 is not installed";
}

// Takes the lock file when one is named (and holds it until it ends), listens on the socket
// path, says "ready", and reports how many bytes its first client sent.
constexpr const char* kListener = R"(
import fcntl, os, socket, sys
if len(sys.argv) > 2:
    lock = os.open(sys.argv[2], os.O_RDWR | os.O_CREAT, 0o644)
    fcntl.flock(lock, fcntl.LOCK_EX)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(8)
s.settimeout(20)
print("ready", flush=True)
try:
    c, _ = s.accept()
except OSError:
    print("nobody came", flush=True)
    sys.exit(0)
c.settimeout(5)
data = b""
try:
    while True:
        d = c.recv(65536)
        if not d:
            break
        data += d
except OSError:
    pass
print("received", len(data), flush=True)
)";

TEST_F(SingleInstanceTest, AStartIsNeverHandedToAnotherUser) {
  require_other_user();
  if (HasFatalFailure()) return;
  // The other user listens on the socket path of a shared folder; the lock is either this
  // user's and taken (so the start looks for the listener) or the other user's.
  for (const bool their_lock : {false, true}) {
    SCOPED_TRACE(their_lock ? "their lock" : "our lock");
    SharedFolder shared;
    const auto lock_path = shared.path() / "app.velqo.test.lock";
    const auto socket_path = shared.path() / "app.velqo.test.sock";
    core::UniqueFd our_lock;
    std::vector<std::filesystem::path> args{socket_path};
    if (their_lock) {
      args.push_back(lock_path);
    } else {
      our_lock = core::UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_TRUE(our_lock);
      ASSERT_EQ(::flock(our_lock.get(), LOCK_EX), 0);
    }
    OtherUser listener(kListener, args);
    ASSERT_EQ(listener.line(), "ready");

    auto claim = SingleInstance::acquire(shared.path(), "app.velqo.test",
                                         {{"velqo", "velqo://auth?token=secret"}, "/"});
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error().message,
              their_lock ? "the lock file " + lock_path.string() + " belongs to another user"
                         : "the instance listening at " + socket_path.string() +
                               " belongs to another user");
    {
      // Nothing was sent: the listener's first client was the start, which sent nothing, or
      // this empty one.
      core::UniqueFd poke(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, socket_path.c_str());
      (void)::connect(poke.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    EXPECT_EQ(listener.line(), "received 0");
  }
}

TEST(SingleInstanceFolder, TheRuntimeFolderIsUsedOnlyWhenItIsThisUsersAlone) {
  test::TempDir home;
  test::ScopedEnv env;
  env.set("HOME", home.path().string());
  env.set("XDG_CACHE_HOME", (home.path() / "cache").string());
  const auto fallback = home.path() / "cache" / "Velqo" / "run";

  const auto runtime = home.path() / "runtime";
  std::filesystem::create_directory(runtime);
  env.set("XDG_RUNTIME_DIR", runtime.string());
  struct Case {
    const char* name;
    mode_t mode;
    bool other_owner;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"private", 0700, false, runtime},
      {"readable by others", 0755, false, fallback},
      {"writable by all", 01777, false, fallback},
      {"another user's", 0700, true, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(runtime.c_str(), c.other_owner ? kOtherUid : ::geteuid(), ::getegid()), 0)
        << "changing the owner needs root";
    auto folder = SingleInstance::default_folder();
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, c.expected);
  }
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Not a folder, or not set at all.
  env.set("XDG_RUNTIME_DIR", (home.path() / "missing").string());
  EXPECT_EQ(SingleInstance::default_folder().value(), fallback);
  env.unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(SingleInstance::default_folder().value(), fallback);
}

}  // namespace
}  // namespace velqo::platform
