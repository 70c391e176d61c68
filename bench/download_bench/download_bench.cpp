// Whole-process benchmark of the download command against curl: the same 1 GiB body from the
// local test server (tests/net/server.js, run with node) on loopback, fetched by `curl -o` and by
// `download` through the real dispatcher (its progress events going to the headless shell), in
// alternating rounds. Prints each one's best rate and the ratio (target: at least 0.9).
//
// Needs node and curl on PATH. Run a build without sanitizers for figures that mean something.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/peer.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velqo;

constexpr std::uint64_t size = std::uint64_t{1} << 30;
constexpr int rounds = 5;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "download_bench: %s\n", what.c_str());
  std::exit(1);
}

double curl_once(const std::string& url, const fs::path& out) {
  const auto start = Clock::now();
  auto child = core::process::spawn({"curl", "-sS", "-o", out.string(), url});
  if (!child) fail("curl: " + child.error().text());
  const auto status = child->wait();
  if (!status || !status->success()) fail("curl failed");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (fs::file_size(out) != size) fail("curl wrote the wrong size");
  return seconds;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  std::string p(1 << 20, '\0');
  std::string q(1 << 20, '\0');
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || p.compare(0, x.gcount(), q, 0, y.gcount()) != 0) return false;
  }
  return x.eof() && y.eof();
}

class Program {
 public:
  Program() {
    shell.add_window("main", platform::HeadlessWindow{.title = "Velqo", .visible = true});
    shell.set_invoke_handler(
        [this](platform::Invocation&& call) { return app::invoke_handler(app, std::move(call)); });
  }

  double download_once(const std::string& url, const fs::path& out) {
    shell.clear_records();
    const auto start = Clock::now();
    auto answer = shell.call(
        "download", R"({"url":")" + url + R"(","path":")" + out.string() + R"("})", "main");
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      fail("download did not answer");
    if (answer.get().outcome != platform::Outcome::resolve) fail("download was refused");
    for (;;) {
      bool done = false;
      for (const auto& event : shell.events()) {
        if (event.name == "download-error") fail("download failed: " + event.payload);
        if (event.name == "download-complete") done = true;
      }
      if (done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (fs::file_size(out) != size) fail("download wrote the wrong size");
    return seconds;
  }

 private:
  platform::HeadlessShell shell;
  core::Runtime runtime;
  app::AppState state{"bench"};
  app::App app{shell, runtime, state};
};

}  // namespace

int main() {
  test::Peer server({"node", VELQO_NET_SERVER});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.number("listening ")) +
                          "/bytes?size=" + std::to_string(size);
  test::TempDir dir;
  // The program prints its download diagnostics; the figures are what this prints.
  std::fflush(stdout);
  Program program;
  double curl_best = 1e300;
  double ours_best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    curl_best = std::min(curl_best, curl_once(url, dir.path() / "curl.bin"));
    ours_best = std::min(ours_best, program.download_once(url, dir.path() / "ours.bin"));
  }
  if (!same_bytes(dir.path() / "curl.bin", dir.path() / "ours.bin")) fail("the two files differ");
  const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
  std::fprintf(stderr, "curl -o:  %.0f MiB/s (best of %d, %.3f s)\n", mib / curl_best, rounds,
               curl_best);
  std::fprintf(stderr, "download: %.0f MiB/s (best of %d, %.3f s)\n", mib / ours_best, rounds,
               ours_best);
  std::fprintf(stderr, "ratio (download / curl): %.2f (target >= 0.90)\n", curl_best / ours_best);
  return 0;
}
