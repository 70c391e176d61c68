// The file commands against their references: the MD5 of a 1 GiB file by the digest routine
// and by `openssl md5` in the same run (target: at least 0.9 of openssl's speed), and
// read_file_stream through the real dispatcher (JSON out, 1 MiB chunks) against reading the
// same file with pread. Prints throughputs and ratios. The folder is $TMPDIR (or the first
// argument); the file is removed afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "core/json_write.hpp"
#include "core/runtime.hpp"
#include "files/digest.hpp"
#include "platform/headless/headless_shell.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velqo;

constexpr std::uint64_t kDigestBytes = 1ULL << 30;
constexpr std::uint64_t kStreamBytes = 256ULL << 20;
constexpr std::uint64_t kChunk = 1ULL << 20;
constexpr int kRounds = 5;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "files_bench: %s\n", what.c_str());
  std::exit(1);
}

double timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void make_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    block[0] = static_cast<char>(done >> 20);  // no two blocks alike
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
  }
  if (!out) fail("cannot write " + path.native());
}

std::string openssl_md5(const fs::path& path) {
  const std::string command = "openssl md5 -r '" + path.native() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) fail("cannot run openssl");
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0 || !read) fail("openssl md5 failed (scripts/deps.sh test installs it)");
  return std::string(line).substr(0, 32);
}

double mib_per_s(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1 << 20) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp");
  const fs::path big = folder / "velqo-files-bench-1g.bin";
  const fs::path mid = folder / "velqo-files-bench-256m.bin";
  make_file(big, kDigestBytes);
  make_file(mid, kStreamBytes);

  // MD5: alternating rounds, the fastest of each.
  double ours = 1e300;
  double theirs = 1e300;
  std::string our_digest;
  std::string their_digest;
  for (int round = 0; round < kRounds; ++round) {
    ours = std::min(ours, timed([&] {
                      auto digest = files::calculate_file_md5(big.native());
                      if (!digest) fail(digest.error());
                      our_digest = *digest;
                    }));
    theirs = std::min(theirs, timed([&] { their_digest = openssl_md5(big); }));
  }
  if (our_digest != their_digest) fail("the digests differ: " + our_digest + " " + their_digest);
  std::printf(
      "md5 of 1 GiB: ours %.0f MiB/s, openssl md5 %.0f MiB/s, ratio %.2f (target >= 0.90)\n",
      mib_per_s(kDigestBytes, ours), mib_per_s(kDigestBytes, theirs), theirs / ours);

  // read_file_stream through the dispatcher, against pread into one buffer.
  platform::HeadlessShell shell;
  shell.add_window("main", platform::HeadlessWindow{.title = "Velqo", .visible = true});
  core::Runtime runtime;
  app::AppState state("bench");
  app::App app{shell, runtime, state};
  shell.set_invoke_handler(
      [&app](platform::Invocation&& call) { return app::invoke_handler(app, std::move(call)); });
  const std::uint64_t chunks = kStreamBytes / kChunk;
  double bridge = 1e300;
  double raw = 1e300;
  std::uint64_t json_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    bridge = std::min(
        bridge, timed([&] {
          json_bytes = 0;
          for (std::uint64_t i = 0; i < chunks; ++i) {
            const std::string args = "{\"filePath\":" + core::json::quote(mid.native()) +
                                     ",\"chunkIndex\":" + std::to_string(i) +
                                     ",\"chunkSize\":" + std::to_string(kChunk) + "}";
            auto answer = shell.call("read_file_stream", args).get();
            if (answer.outcome != platform::Outcome::resolve || answer.json.size() < kChunk)
              fail("read_file_stream failed: " + answer.json.substr(0, 200));
            json_bytes += answer.json.size();
          }
        }));
    raw = std::min(
        raw, timed([&] {
          const int fd = ::open(mid.c_str(), O_RDONLY | O_CLOEXEC);
          std::vector<char> buffer(kChunk);
          for (std::uint64_t i = 0; i < chunks; ++i) {
            if (::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(i * kChunk)) <= 0)
              fail("pread failed");
          }
          ::close(fd);
        }));
  }
  std::printf(
      "read_file_stream of 256 MiB in 1 MiB chunks: bridge %.0f MiB/s of file (%.0f MiB/s "
      "of JSON), pread %.0f MiB/s, ratio %.3f\n",
      mib_per_s(kStreamBytes, bridge), mib_per_s(json_bytes, bridge), mib_per_s(kStreamBytes, raw),
      raw / bridge);

  std::error_code ec;
  fs::remove(big, ec);
  fs::remove(mid, ec);
  return 0;
}
