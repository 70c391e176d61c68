// Whole-server benchmark of the gateway's local file route against nginx, in one run.
//
// Makes a 512 MiB file and 10,000 small files in a temporary folder, starts the gateway on
// loopback (this process, all its workers) and nginx on another loopback port (its own config
// and prefix in the same folder, as many workers as the gateway), and drives both with wrk over
// keep-alive connections: the large file through /cache//<absolute path>, then the small files
// in turn. Prints requests per second, MiB/s, the gateway's share of nginx's throughput, and the
// gateway's resident memory before and after the large file.
//
//   gateway_files_bench [seconds per run (10)] [large-file clients (8)] [small-file clients (64)]
//
// Needs wrk and nginx on PATH (or in /usr/sbin).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/process.hpp"
#include "gateway/server/server.hpp"
#include "platform/shell.hpp"

namespace fs = std::filesystem;
using namespace velqo;

namespace {

constexpr std::uint64_t large_size = 512ull * 1024 * 1024;
constexpr int small_count = 10'000;
constexpr std::size_t small_size = 4096;

struct RunResult {
  double seconds = 0;
  std::uint64_t requests = 0;
  std::uint64_t bytes = 0;
  std::uint64_t errors = 0;
  [[nodiscard]] double rps() const { return seconds > 0 ? requests / seconds : 0; }
  [[nodiscard]] double mibps() const {
    return seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0;
  }
};

// The shell as the gateway meets it: the two scopes, each a set behind its own lock. (The test
// shell records every call for the tests to inspect, which would measure its log instead.)
class ScopeShell final : public platform::Scopes {
 public:
  platform::Result<void> allow_file_in_fs_scope(const fs::path& path) override {
    return allow(m_fs, path);
  }
  platform::Result<void> allow_file_in_asset_scope(const fs::path& path) override {
    return allow(m_asset, path);
  }
  bool is_allowed_in_fs_scope(const fs::path& path) override { return allowed(m_fs, path); }
  bool is_allowed_in_asset_scope(const fs::path& path) override { return allowed(m_asset, path); }

 private:
  struct Scope {
    std::mutex mutex;
    std::unordered_set<std::string> files;
  };
  static platform::Result<void> allow(Scope& scope, const fs::path& path) {
    std::lock_guard lock(scope.mutex);
    scope.files.insert(path.native());
    return {};
  }
  static bool allowed(Scope& scope, const fs::path& path) {
    std::lock_guard lock(scope.mutex);
    return scope.files.contains(path.native());
  }
  Scope m_fs;
  Scope m_asset;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "gateway_files_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string find_program(const std::string& name) {
  auto found = core::process::find_in_path(name);
  if (!found.empty()) return found.front().string();
  for (const char* dir : {"/usr/sbin", "/usr/local/sbin", "/sbin"}) {
    const fs::path p = fs::path(dir) / name;
    if (fs::exists(p)) return p.string();
  }
  fail(name + " not found (install the Debian package " + name + ")");
}

void write_files(const fs::path& root) {
  fs::create_directories(root / "small");
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> chunk(1024 * 1024 / 8);
  std::ofstream large(root / "large.bin", std::ios::binary);
  for (std::uint64_t written = 0; written < large_size; written += chunk.size() * 8) {
    for (auto& word : chunk) word = random();
    large.write(reinterpret_cast<const char*>(chunk.data()),
                static_cast<std::streamsize>(chunk.size() * 8));
  }
  large.close();
  std::string small(small_size, 'x');
  for (int i = 0; i < small_count; ++i) {
    for (char& c : small) c = static_cast<char>('a' + random() % 26);
    std::ofstream(root / "small" / fmt::format("f{}.txt", i), std::ios::binary) << small;
  }
}

// wrk reports its totals through this script; `paths` (when set) are requested in turn.
std::string wrk_script(const fs::path& dir, const std::string& name,
                       std::optional<std::string> small_prefix) {
  const fs::path file = dir / (name + ".lua");
  std::ofstream out(file);
  if (small_prefix) {
    out << "local i = 0\n"
        << "request = function()\n"
        << "  i = (i % " << small_count << ")\n"
        << "  local path = \"" << *small_prefix << "f\" .. i .. \".txt\"\n"
        << "  i = i + 1\n"
        << "  return wrk.format(\"GET\", path)\n"
        << "end\n";
  }
  out << "done = function(summary, latency, requests)\n"
      << "  local e = summary.errors\n"
      << "  io.write(string.format(\"RESULT %d %d %d %d\\n\", summary.requests, summary.bytes,"
      << " summary.duration, e.connect + e.read + e.write + e.status + e.timeout))\n"
      << "end\n";
  return file.string();
}

RunResult run_wrk(const std::string& wrk, const std::string& script, const std::string& url,
                  int connections, int seconds) {
  const int threads = std::clamp(connections, 1, 4);
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  options.stdout_mode = core::process::Stdio::pipe;
  options.stderr_mode = core::process::Stdio::pipe;
  auto child = core::process::spawn(
      {wrk, "-t", std::to_string(threads), "-c", std::to_string(connections), "-d",
       std::to_string(seconds) + "s", "--timeout", "30s", "-s", script, url},
      options);
  if (!child) fail("cannot start wrk: " + child.error().text());
  auto out = child->wait_with_output();
  if (!out || !out->status.success()) fail("wrk failed: " + (out ? out->err : out.error().message));
  RunResult r;
  std::istringstream lines(out->out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("RESULT ")) continue;
    std::istringstream fields(line.substr(7));
    std::uint64_t micros = 0;
    fields >> r.requests >> r.bytes >> micros >> r.errors;
    r.seconds = static_cast<double>(micros) / 1e6;
  }
  if (r.requests == 0) fail("wrk made no request:\n" + out->out + out->err);
  return r;
}

std::uint64_t resident_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field) + 1));
  return 0;
}

std::uint16_t free_port() {
  auto listener = gateway::server::listen_on_loopback();
  if (!listener) fail("no free port: " + listener.error().message);
  return listener->port();  // closed again when it goes; nginx binds it right after
}

class Nginx {
 public:
  Nginx(const std::string& program, const fs::path& prefix, unsigned workers) {
    fs::create_directories(prefix / "logs");
    m_port = free_port();
    const fs::path conf = prefix / "nginx.conf";
    std::ofstream(conf) << fmt::format(R"(user root;
worker_processes {};
daemon off;
master_process on;
pid {}/nginx.pid;
error_log {}/logs/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 100000000;
  default_type application/octet-stream;
  client_body_temp_path {}/body;
  proxy_temp_path {}/proxy;
  fastcgi_temp_path {}/fastcgi;
  uwsgi_temp_path {}/uwsgi;
  scgi_temp_path {}/scgi;
  server {{
    listen 127.0.0.1:{};
    root /;
  }}
}}
)",
                                       workers, prefix.string(), prefix.string(), prefix.string(),
                                       prefix.string(), prefix.string(), prefix.string(),
                                       prefix.string(), m_port);
    core::process::Options options;
    options.stdin_mode = core::process::Stdio::null;
    options.group = core::process::Group::own;
    auto child =
        core::process::spawn({program, "-p", prefix.string(), "-c", conf.string()}, options);
    if (!child) fail("cannot start nginx: " + child.error().text());
    m_child = std::move(*child);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (auto done = m_child.try_wait(); done && *done) fail("nginx stopped at once; see its log");
  }
  ~Nginx() {
    (void)m_child.kill(SIGQUIT);
    (void)m_child.wait();
  }
  [[nodiscard]] std::uint16_t port() const { return m_port; }

 private:
  core::process::Child m_child;
  std::uint16_t m_port = 0;
};

void print_row(const char* what, const RunResult& gw, const RunResult& ng, double target) {
  const double ratio = ng.mibps() > 0 ? gw.mibps() / ng.mibps() : 0;
  std::printf(
      "%-12s gateway %10.1f req/s %9.1f MiB/s | nginx %10.1f req/s %9.1f MiB/s | "
      "ratio %.2f (target %.1f) %s%s\n",
      what, gw.rps(), gw.mibps(), ng.rps(), ng.mibps(), ratio, target,
      ratio >= target ? "ok" : "BELOW TARGET",
      gw.errors + ng.errors ? fmt::format(" ({} + {} errors)", gw.errors, ng.errors).c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int large_clients = argc > 2 ? std::atoi(argv[2]) : 8;
  const int small_clients = argc > 3 ? std::atoi(argv[3]) : 64;
  const std::string wrk = find_program("wrk");
  const std::string nginx_program = find_program("nginx");

  std::string pattern = (fs::temp_directory_path() / "velqo-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
  const fs::path root = pattern;
  std::printf("writing a %llu MiB file and %d files of %zu bytes in %s\n",
              static_cast<unsigned long long>(large_size >> 20), small_count, small_size,
              root.c_str());
  std::fflush(stdout);
  write_files(root);

  // The gateway, as the program runs it: one worker per logical processor.
  static ScopeShell shell;
  auto listener = gateway::server::listen_on_loopback();
  if (!listener) fail("cannot listen: " + listener.error().message);
  const std::uint16_t gateway_port = listener->port();
  gateway::server::Server server(std::move(*listener),
                                 std::make_shared<const gateway::server::AppHandle>(
                                     shell, gateway::server::GatewaySettings{}));
  std::thread serving([&] { server.run(); });

  unsigned workers = std::thread::hardware_concurrency();
  if (workers == 0) workers = 2;
  std::optional<Nginx> running_nginx(std::in_place, nginx_program, root / "nginx", workers);
  const Nginx& nginx = *running_nginx;
  std::printf("gateway on 127.0.0.1:%u, nginx on 127.0.0.1:%u, %u workers each, %d s per run\n",
              gateway_port, nginx.port(), workers, seconds);
  std::fflush(stdout);

  const std::string gw_base = fmt::format("http://127.0.0.1:{}/cache/", gateway_port);
  const std::string ng_base = fmt::format("http://127.0.0.1:{}", nginx.port());
  const std::string large = (root / "large.bin").string();
  const std::string small_dir = (root / "small").string() + "/";

  const std::string totals = wrk_script(root, "totals", std::nullopt);
  const std::string gw_small = wrk_script(root, "gw_small", "/cache/" + small_dir);
  const std::string ng_small = wrk_script(root, "ng_small", small_dir);

  // Warm the page cache and both servers.
  (void)run_wrk(wrk, totals, gw_base + large, 2, 2);
  (void)run_wrk(wrk, gw_small, gw_base, 4, 2);
  (void)run_wrk(wrk, ng_small, ng_base, 4, 2);

  const std::uint64_t rss_before = resident_kib("VmRSS:");
  const RunResult gw_large = run_wrk(wrk, totals, gw_base + large, large_clients, seconds);
  const std::uint64_t rss_after = resident_kib("VmRSS:");
  const RunResult ng_large = run_wrk(wrk, totals, ng_base + large, large_clients, seconds);
  const RunResult gw_small_run = run_wrk(wrk, gw_small, gw_base, small_clients, seconds);
  const RunResult ng_small_run = run_wrk(wrk, ng_small, ng_base, small_clients, seconds);

  std::printf("\n");
  print_row("512 MiB file", gw_large, ng_large, 0.8);
  print_row("small files", gw_small_run, ng_small_run, 0.5);
  std::printf(
      "gateway resident memory: %.1f MiB before the large-file run, %.1f MiB after "
      "(file %llu MiB, %llu responses)\n",
      rss_before / 1024.0, rss_after / 1024.0, static_cast<unsigned long long>(large_size >> 20),
      static_cast<unsigned long long>(gw_large.requests));

  server.stop();
  serving.join();
  running_nginx.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
