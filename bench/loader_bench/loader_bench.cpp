// Whole-process benchmark of the loader page under Xvfb, beside a minimal web-view window.
//
// Starts a private Xvfb (1280x1024x24) with openbox and, in turn, the minimal window
// (minimal_window.cpp, a plain page) and the program itself. Each is started twice in a fresh
// temporary HOME: a first start (no shader or web cache yet, as on a new machine) and a later
// start in the same HOME. The program's hosted origin is a loopback port that takes connections
// and never answers, so the loader stays on its first look (spinner turning, status request
// pending) for the whole measurement. For each start it prints:
//
// - shown: the time from the start to the first screen that shows the page. The screen is read
//   every 20 ms through MIT-SHM; the page counts as shown once 500 pixels have the title's blue
//   (#3b82f6; the minimal page's title has it too). Screen reads see what the user sees: a
//   page whose load has finished but whose first frame is still being painted is not shown yet.
// - CPU: the processor time of the whole process tree (the program and its web and network
//   processes, children reaped inside the tree included) over 10 s that begin 5 s after shown,
//   as a share of one core: what the page costs while it shows, without the program's own
//   start-up work that goes on behind the splash. The X server's share is printed beside it,
//   outside the target.
//
// The medians of the first and of the later starts are compared with the targets: the loader
// shown within 1.5 times the minimal window's time, and at most 25 % of one core.
//
//   loader_bench [rounds (3)] [seconds of CPU measurement (10)] [seconds of settling (5)]
//
// The environment is passed on to both windows, so a renderer setting of the web view can be
// tried by setting it for the run.
// Needs Xvfb and openbox on PATH. Exits with 1 when a target is missed or a start fails.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/unique_fd.hpp"

namespace fs = std::filesystem;
using namespace velqo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t title_blue = 0x3b82f6;
constexpr long shown_pixels = 500;
constexpr auto poll_interval = std::chrono::milliseconds(20);
constexpr auto show_limit = std::chrono::seconds(60);
constexpr double shown_ratio_target = 1.5;
constexpr double cpu_target = 25.0;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "loader_bench: %s\n", what.c_str());
  std::exit(1);
}

core::process::Child start(const std::vector<std::string>& argv,
                           const core::process::Options& options) {
  auto child = core::process::spawn(argv, options);
  if (!child) fail(fmt::format("cannot start {}: {}", argv.front(), child.error().text()));
  return std::move(*child);
}

// A private folder tree for one start, made fresh so that every start is a first one.
struct Home {
  fs::path root;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;

  explicit Home(const fs::path& parent, const std::string& name) : root(parent / name) {
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
    };
    for (const auto& [key, folder] : folders) {
      const fs::path path = root / folder;
      fs::create_directories(path);
      fs::permissions(path, fs::perms::owner_all);
      env.emplace_back(key, path.string());
    }
  }
};

// The screen of the private display, read through shared memory.
class ScreenReader {
 public:
  explicit ScreenReader(const std::string& display) {
    m_display = XOpenDisplay(display.c_str());
    if (m_display == nullptr) fail("cannot open display " + display);
    if (!XShmQueryExtension(m_display)) fail("the X server has no MIT-SHM extension");
    const int screen = DefaultScreen(m_display);
    m_root = RootWindow(m_display, screen);
    m_width = DisplayWidth(m_display, screen);
    m_height = DisplayHeight(m_display, screen);
    m_image =
        XShmCreateImage(m_display, DefaultVisual(m_display, screen),
                        static_cast<unsigned>(DefaultDepth(m_display, screen)), ZPixmap, nullptr,
                        &m_shm, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
    if (m_image == nullptr) fail("XShmCreateImage failed");
    // Pixels are read as native 32-bit words of 0x00RRGGBB.
    if (m_image->bits_per_pixel != 32 || m_image->red_mask != 0xff0000 ||
        m_image->byte_order != LSBFirst) {
      fail("the screen is not 24-bit RGB in 32-bit pixels");
    }
    m_shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(m_image->bytes_per_line) * m_height,
                         IPC_CREAT | 0600);
    if (m_shm.shmid < 0) fail("shmget failed");
    m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
    m_shm.readOnly = False;
    if (!XShmAttach(m_display, &m_shm)) fail("XShmAttach failed");
    XSync(m_display, False);
    shmctl(m_shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach
  }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;
  ~ScreenReader() {
    XShmDetach(m_display, &m_shm);
    XDestroyImage(m_image);
    shmdt(m_shm.shmaddr);
    XCloseDisplay(m_display);
  }

  // Pixels of the given colour (0xRRGGBB) on the whole screen.
  long count(std::uint32_t rgb) {
    if (!XShmGetImage(m_display, m_root, m_image, 0, 0, AllPlanes)) fail("XShmGetImage failed");
    long found = 0;
    for (int y = 0; y < m_height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(
          m_image->data + std::ptrdiff_t{y} * m_image->bytes_per_line);
      found += std::count_if(row, row + m_width,
                             [rgb](std::uint32_t p) { return (p & 0xffffff) == rgb; });
    }
    return found;
  }

  // Whether a window manager has announced itself on the root window.
  bool has_window_manager() {
    const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(m_display, m_root, check, 0, 1, False, AnyPropertyType,
                                          &type, &format, &items, &left, &data) == Success &&
                       items > 0;
    if (data != nullptr) XFree(data);
    return found;
  }

 private:
  Display* m_display = nullptr;
  Window m_root = 0;
  int m_width = 0;
  int m_height = 0;
  XImage* m_image = nullptr;
  XShmSegmentInfo m_shm{};
};

// Processor time (user and system, with reaped children) of a process and all its descendants,
// in clock ticks.
long long tree_ticks(pid_t root) {
  struct Stat {
    pid_t ppid = 0;
    long long ticks = 0;
  };
  std::map<pid_t, Stat> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream file(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;  // the process ended meanwhile
    std::istringstream fields(text.substr(paren + 2));
    std::string state;
    Stat stat;
    long long skip = 0;
    long long utime = 0, stime = 0, cutime = 0, cstime = 0;
    fields >> state >> stat.ppid;
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
    fields >> utime >> stime >> cutime >> cstime;
    if (!fields) continue;
    stat.ticks = utime + stime + cutime + cstime;
    all[std::stoi(name)] = stat;
  }
  long long total = 0;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    if (auto it = all.find(pid); it != all.end()) total += it->second.ticks;
    for (const auto& [child, stat] : all) {
      if (stat.ppid == pid) todo.push_back(child);
    }
  }
  return total;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Measure {
  double shown = 0;       // seconds from the start
  double cpu = 0;         // percent of one core, the whole tree
  double server_cpu = 0;  // percent of one core, the X server
};

struct Bench {
  fs::path root;
  std::string display;
  pid_t server_pid = -1;
  std::uint16_t hosted_port = 0;
  double seconds = 10;
  double settle = 5;

  // One start in the given HOME.
  Measure run(const std::string& name, const std::vector<std::string>& argv, const Home& home,
              ScreenReader& screen) {
    if (screen.count(title_blue) >= shown_pixels) fail("the screen is not clear before " + name);
    core::process::Options options;
    options.cwd = home.root;
    options.env = home.env;
    options.env.emplace_back("DISPLAY", display);
    options.env.emplace_back("NO_AT_BRIDGE", "1");
    options.env.emplace_back("VELQO_DEV_HOSTED_ORIGIN",
                             fmt::format("http://127.0.0.1:{}", hosted_port));
    for (const char* key : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GDK_BACKEND"}) {
      options.env.emplace_back(key, std::nullopt);
    }
    options.stdin_mode = core::process::Stdio::null;
    options.stdout_mode = core::process::Stdio::null;
    options.stderr_mode = core::process::Stdio::null;
    options.group = core::process::Group::own;

    Measure measure;
    const Clock::time_point started = Clock::now();
    core::process::Child child = start(argv, options);
    while (screen.count(title_blue) < shown_pixels) {
      if (auto ended = child.try_wait(); ended && *ended) fail(name + " ended before it showed");
      if (Clock::now() - started > show_limit) fail(name + " did not show within 60 s");
      std::this_thread::sleep_for(poll_interval);
    }
    measure.shown = seconds_since(started);

    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const long long ticks_before = tree_ticks(child.pid());
    const long long server_before = tree_ticks(server_pid);
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long long ticks_after = tree_ticks(child.pid());
    const long long server_after = tree_ticks(server_pid);
    const double elapsed = seconds_since(from);
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    measure.cpu = 100.0 * static_cast<double>(ticks_after - ticks_before) / tick / elapsed;
    measure.server_cpu = 100.0 * static_cast<double>(server_after - server_before) / tick / elapsed;
    if (auto ended = child.try_wait(); ended && *ended)
      fail(name + " ended during the measurement");

    (void)child.kill(SIGTERM);
    const Clock::time_point stopping = Clock::now();
    while (true) {
      auto ended = child.try_wait();
      if (!ended || *ended) break;
      if (Clock::now() - stopping > std::chrono::seconds(10)) {
        (void)child.kill(SIGKILL);
        (void)child.wait();
        break;
      }
      std::this_thread::sleep_for(poll_interval);
    }
    (void)child.kill(SIGKILL);  // whatever is left of its group
    const Clock::time_point clearing = Clock::now();
    while (screen.count(title_blue) >= shown_pixels) {
      if (Clock::now() - clearing > std::chrono::seconds(10)) fail(name + " left its window");
      std::this_thread::sleep_for(poll_interval);
    }
    return measure;
  }
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A loopback port that accepts connections (the kernel completes them into the backlog) and
// never answers, so a status request stays pending.
std::pair<core::UniqueFd, std::uint16_t> silent_listener() {
  core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) fail("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd.get(), 64) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail("cannot listen on loopback");
  }
  return {std::move(fd), ntohs(address.sin_port)};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
  const double settle = argc > 3 ? std::atof(argv[3]) : 5.0;
  if (rounds < 1 || seconds <= 0 || settle < 0)
    fail("usage: loader_bench [rounds] [seconds] [settle]");

  std::string pattern = (fs::temp_directory_path() / "velqo-loader-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
  Bench bench;
  bench.root = pattern;
  bench.seconds = seconds;
  bench.settle = settle;

  core::process::Options quiet;
  quiet.stdin_mode = core::process::Stdio::null;
  quiet.stderr_mode = core::process::Stdio::null;
  quiet.stdout_mode = core::process::Stdio::pipe;
  // -displayfd 1: the server writes the display number it chose to its standard output.
  core::process::Child xvfb = start(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
      quiet);
  std::string number;
  char c = 0;
  while (::read(xvfb.stdout_pipe().get(), &c, 1) == 1 && c != '\n') number += c;
  if (number.empty()) fail("Xvfb did not start");
  bench.display = ":" + number;
  bench.server_pid = xvfb.pid();

  // Figures by subject (minimal window, loader) and start (first, later).
  std::vector<double> shown[2][2], cpu[2][2];
  {
    ScreenReader screen(bench.display);
    core::process::Options wm_options;
    wm_options.env = {{"DISPLAY", bench.display}};
    wm_options.stdin_mode = wm_options.stdout_mode = wm_options.stderr_mode =
        core::process::Stdio::null;
    core::process::Child wm = start({"openbox", "--sm-disable"}, wm_options);
    const Clock::time_point started = Clock::now();
    while (!screen.has_window_manager()) {
      if (Clock::now() - started > std::chrono::seconds(10)) fail("openbox did not start");
      std::this_thread::sleep_for(poll_interval);
    }

    auto [hosted, port] = silent_listener();
    bench.hosted_port = port;
    std::printf(
        "Xvfb %s (1280x1024x24) with openbox; %d rounds; CPU over %.0f s from %.0f s after "
        "shown, whole process tree, as a share of one core\n",
        bench.display.c_str(), rounds, seconds, settle);
    std::fflush(stdout);

    const std::vector<std::string> subjects[2] = {{VELQO_BENCH_MINIMAL_WINDOW},
                                                  {VELQO_BENCH_PROGRAM}};
    const char* const names[2] = {"minimal window", "loader"};
    for (int round = 1; round <= rounds; ++round) {
      for (int subject = 0; subject < 2; ++subject) {
        // A first start in a fresh HOME (no cache of any kind yet), then a later start in the
        // same HOME, as every start after the first one is.
        const Home home(bench.root, fmt::format("{}-{}", subject, round));
        for (int later = 0; later < 2; ++later) {
          const Measure m = bench.run(names[subject], subjects[subject], home, screen);
          std::printf("round %d, %s, %s start: shown %.2f s, CPU %.1f %% (X server %.1f %%)\n",
                      round, names[subject], later ? "later" : "first", m.shown, m.cpu,
                      m.server_cpu);
          std::fflush(stdout);
          shown[subject][later].push_back(m.shown);
          cpu[subject][later].push_back(m.cpu);
        }
        fs::remove_all(home.root);
      }
    }
    (void)wm.kill(SIGTERM);
    (void)wm.wait();
  }
  (void)xvfb.kill(SIGTERM);
  (void)xvfb.wait();
  fs::remove_all(bench.root);

  bool met = true;
  for (int later = 0; later < 2; ++later) {
    const char* const start = later ? "later" : "first";
    const double ratio = median(shown[1][later]) / median(shown[0][later]);
    const bool shown_met = ratio <= shown_ratio_target;
    std::printf(
        "%s start, shown (median): loader %.2f s, minimal window %.2f s: %.2fx the minimal "
        "window (target: at most %.1fx) %s\n",
        start, median(shown[1][later]), median(shown[0][later]), ratio, shown_ratio_target,
        shown_met ? "met" : "MISSED");
    const double loader_cpu = median(cpu[1][later]);
    const bool cpu_met = loader_cpu <= cpu_target;
    std::printf(
        "%s start, CPU on the loader (median): %.1f %% of one core (target: at most %.0f %%) "
        "%s; minimal window %.1f %%\n",
        start, loader_cpu, cpu_target, cpu_met ? "met" : "MISSED", median(cpu[0][later]));
    met = met && shown_met && cpu_met;
  }
  return met ? 0 : 1;
}
