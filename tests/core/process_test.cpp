#include "core/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace velqo::core::process {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

Options piped_stdout() {
  Options options;
  options.stdout_mode = Stdio::pipe;
  return options;
}

std::string run_for_output(const std::vector<std::string>& argv, const Options& options) {
  auto child = spawn(argv, options);
  if (!child) return "spawn failed: " + child.error().text();
  auto output = child->wait_with_output();
  if (!output) return "wait failed: " + output.error().message;
  return output->out;
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char process_state(pid_t pid) {
  // Plain read(): the file can vanish while it is read, which iostreams turn into exceptions.
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  char buffer[512];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n <= 0) return 0;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  auto paren = text.rfind(')');
  if (paren == std::string_view::npos || paren + 2 >= text.size()) return 0;
  return text[paren + 2];
}

// Polls the condition, with a generous bound so that a fault fails instead of hanging.
bool eventually(auto condition) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void make_script(const fs::path& path, const std::string& body, fs::perms perms) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, perms);
}

TEST(Process, EchoThroughAPipe) {
  auto child = spawn({"echo", "hello", "world"}, piped_stdout());
  ASSERT_TRUE(child.has_value()) << child.error().text();
  ASSERT_TRUE(child->stdout_pipe());
  EXPECT_FALSE(child->stdin_pipe());
  EXPECT_EQ(read_all(child->stdout_pipe().get()).value(), "hello world\n");
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

TEST(Process, StdinPipeReachesTheChild) {
  Options options = piped_stdout();
  options.stdin_mode = Stdio::pipe;
  auto child = spawn({"cat"}, options);
  ASSERT_TRUE(child.has_value());
  const std::string text = "through cat\n";
  ASSERT_EQ(::write(child->stdin_pipe().get(), text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  auto output = child->wait_with_output();  // closes stdin, so cat ends
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, text);
}

TEST(Process, NullStreams) {
  Options options = piped_stdout();
  options.stdin_mode = Stdio::null;
  options.stderr_mode = Stdio::null;
  EXPECT_EQ(run_for_output({"sh", "-c", "cat; echo gone >&2; echo done"}, options), "done\n");
}

TEST(Process, OutputAndErrorAreReadTogether) {
  Options options = piped_stdout();
  options.stderr_mode = Stdio::pipe;
  // Far more than a pipe holds, on both streams, so reading one after the other would block.
  auto child = spawn({"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero; exit 4"},
                     options);
  ASSERT_TRUE(child.has_value());
  auto output = child->wait_with_output();
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->err.size(), 300000u);
  EXPECT_EQ(output->out.size(), 200000u);
  EXPECT_EQ(output->status.code, 4);
}

struct StatusCase {
  const char* script;
  std::optional<int> code;
  std::optional<int> signal;
};

class ExitStatuses : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatuses, AreReported) {
  auto child = spawn({"sh", "-c", GetParam().script});
  ASSERT_TRUE(child.has_value());
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, GetParam().code);
  EXPECT_EQ(status->signal, GetParam().signal);
  EXPECT_EQ(status->success(), GetParam().code == 0);
  // Waiting again gives the same answer.
  EXPECT_EQ(child->wait()->code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ExitStatuses,
                         testing::Values(StatusCase{"exit 0", 0, std::nullopt},
                                         StatusCase{"exit 3", 3, std::nullopt},
                                         StatusCase{"exit 255", 255, std::nullopt},
                                         StatusCase{"kill -9 $$", std::nullopt, SIGKILL}));

TEST(Process, TryWaitSeesTheEnd) {
  auto child = spawn({"sleep", "0.3"});
  ASSERT_TRUE(child.has_value());
  auto first = child->try_wait();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->has_value());
  std::optional<ExitStatus> ended;
  ASSERT_TRUE(eventually([&] {
    ended = child->try_wait().value_or(std::nullopt);
    return ended.has_value();
  }));
  EXPECT_EQ(ended->code, 0);
}

Options with_path(std::string path) {
  Options options;
  options.env = {{"PATH", std::move(path)}};
  return options;
}

Options in_folder(fs::path folder) {
  Options options;
  options.cwd = std::move(folder);
  return options;
}

struct MissingCase {
  std::vector<std::string> argv;
  Options options;
};

class MissingProgram : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingProgram, IsNotFound) {
  auto child = spawn(GetParam().argv, GetParam().options);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().errnum, ENOENT);
  EXPECT_TRUE(child.error().not_found());
  EXPECT_EQ(child.error().text(), "No such file or directory (os error 2)");
  EXPECT_EQ(child.error().program, GetParam().argv.front());
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingProgram,
                         testing::Values(MissingCase{{"velqo-no-such-program"}, {}},
                                         MissingCase{{"/nonexistent/velqo-program"}, {}},
                                         // Searched on the child's PATH, which lacks it.
                                         MissingCase{{"sh", "-c", "true"},
                                                     with_path("/nonexistent")},
                                         MissingCase{{"true"}, in_folder("/nonexistent/folder")}));

TEST(Process, OtherFailuresKeepTheirErrno) {
  test::TempDir dir;
  make_script(dir.path() / "not-executable", "exit 0", fs::perms::owner_read);
  auto child = spawn({(dir.path() / "not-executable").string()});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().errnum, EACCES);
  EXPECT_FALSE(child.error().not_found());
}

TEST(Process, WorkingFolderAndEnvironment) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("VELQO_INHERITED", "from parent");
  env.set("VELQO_REMOVED", "should go");
  Options options = piped_stdout();
  options.cwd = dir.path();
  options.env = {{"VELQO_ADDED", "added value"}, {"VELQO_REMOVED", std::nullopt}};
  EXPECT_EQ(run_for_output({"sh", "-c",
                            "pwd; echo \"$VELQO_INHERITED\"; echo \"$VELQO_ADDED\"; "
                            "echo \"${VELQO_REMOVED-unset}\""},
                           options),
            dir.path().string() + "\nfrom parent\nadded value\nunset\n");

  options.env_base = EnvBase::clear;
  options.env = {{"PATH", "/usr/bin:/bin"}, {"ONLY", "this"}};
  EXPECT_EQ(run_for_output({"env"}, options), "PATH=/usr/bin:/bin\nONLY=this\n");
}

TEST(Process, BareNamesAreSearchedOnTheChildsPath) {
  test::TempDir dir;
  make_script(dir.path() / "velqo-probe", "echo probe ran", fs::perms::owner_all);
  Options options = piped_stdout();
  options.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(run_for_output({"velqo-probe"}, options), "probe ran\n");
}

TEST(Process, ChildrenInheritOnlyTheirStandardStreams) {
  // Another child's pipe, and a descriptor opened without close-on-exec.
  Options piped;
  piped.stdin_mode = Stdio::pipe;
  auto other = spawn({"cat"}, piped);
  ASSERT_TRUE(other.has_value());
  int raw[2];
  ASSERT_EQ(::pipe(raw), 0);
  UniqueFd leaky_read(raw[0]), leaky_write(raw[1]);

  for (int fd : {other->stdin_pipe().get(), leaky_read.get(), leaky_write.get()}) {
    auto probe = spawn({"sh", "-c", "test -e /proc/$$/fd/" + std::to_string(fd)});
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->wait()->code, 1) << "descriptor " << fd << " was inherited";
  }
  other->stdin_pipe().reset();
  EXPECT_TRUE(other->wait()->success());
}

TEST(Process, OwnGroupIsKilledAsAWhole) {
  // A blocked SIGTERM in the parent must not stay blocked in the child.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  Options options = piped_stdout();
  options.group = Group::own;
  auto child = spawn({"sh", "-c", "sleep 100 & echo $!; wait"}, options);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(child.has_value());

  std::string line;
  char c;
  while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  const pid_t grandchild = std::stoi(line);
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_EQ(::getpgid(grandchild), child->pid());

  ASSERT_TRUE(child->kill(SIGTERM).has_value());
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGTERM);
  // The background sleep went too (gone, or a zombie of whoever adopted it).
  EXPECT_TRUE(eventually([&] {
    char state = process_state(grandchild);
    return state == 0 || state == 'Z' || state == 'X';
  }));
  // Signalling a group that has gone is not an error.
  EXPECT_TRUE(child->kill(SIGTERM).has_value());
}

TEST(Process, KillWithoutGroup) {
  auto child = spawn({"sleep", "100"});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(::getpgid(child->pid()), ::getpgrp());
  ASSERT_TRUE(child->kill().has_value());
  EXPECT_EQ(child->wait()->signal, SIGKILL);
  EXPECT_TRUE(child->kill().has_value());  // reaped: nothing is signalled
}

enum class LetGo { detach, destroy, move_over };

class Reaping : public testing::TestWithParam<LetGo> {};

TEST_P(Reaping, ChildrenNobodyWaitsForLeaveNoZombie) {
  auto child = spawn({"sh", "-c", "sleep 0.2"});
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  switch (GetParam()) {
    case LetGo::detach:
      child->detach();
      EXPECT_EQ(child->pid(), -1);
      break;
    case LetGo::destroy:
      child = std::unexpected(SpawnError{});
      break;
    case LetGo::move_over:
      *child = spawn({"true"}).value();
      EXPECT_TRUE(child->wait()->success());
      break;
  }
  EXPECT_TRUE(eventually([&] { return process_state(pid) == 0; })) << "pid " << pid;
}

INSTANTIATE_TEST_SUITE_P(Ways, Reaping,
                         testing::Values(LetGo::detach, LetGo::destroy, LetGo::move_over));

TEST(Process, ArgumentsWithNulAreRefused) {
  auto child = spawn({"echo", std::string("a\0b", 3)});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().errnum, EINVAL);
  EXPECT_FALSE(spawn({}).has_value());
}

TEST(FindInPath, EveryMatchInOrder) {
  test::TempDir a, b, c;
  make_script(a.path() / "velqo-tool", "", fs::perms::owner_all);
  make_script(b.path() / "velqo-tool", "", fs::perms::owner_read);  // not executable
  make_script(c.path() / "velqo-tool", "", fs::perms::owner_all);
  fs::create_directory(b.path() / "velqo-dir-tool");
  const std::string list = c.path().string() + "::" + b.path().string() + ":" + a.path().string() +
                           ":" + c.path().string();
  EXPECT_EQ(find_in_path("velqo-tool", list),
            (std::vector<fs::path>{c.path() / "velqo-tool", a.path() / "velqo-tool"}));
  EXPECT_TRUE(find_in_path("velqo-dir-tool", list).empty());
  EXPECT_TRUE(find_in_path("velqo-missing", list).empty());
  EXPECT_TRUE(find_in_path("", list).empty());
  // A name with a slash is taken as it stands.
  EXPECT_EQ(find_in_path((a.path() / "velqo-tool").string(), "/nowhere"),
            (std::vector<fs::path>{a.path() / "velqo-tool"}));

  test::ScopedEnv env;
  env.set("PATH", b.path().string() + ":" + a.path().string());
  EXPECT_EQ(find_in_path("velqo-tool"), (std::vector<fs::path>{a.path() / "velqo-tool"}));
}

}  // namespace
}  // namespace velqo::core::process
