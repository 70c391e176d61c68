// The IPC bridge's own cost, as a page sees it: a round trip through window.velqo.core.invoke
// (the core script's message, the shell's checks and hand-over to the program's handler, the
// answer's script) against a raw WebKitGTK round trip (a string posted to a script-message
// handler of the same web view, answered by evaluating a short script) in the same page and the
// same run. The real GTK shell with the program's own context and its main window; the handler
// of the program's commands answers the bench command at once, so what is measured is the
// bridge alone.
//
// The page runs blocks of round trips of one kind after the other; the shell's process stamps
// every arrival of a page message, so that one round trip is the time between two arrivals of
// the same block (the page's own clock is too coarse for it).
//
// Needs an X display: run it under Xvfb, e.g. `xvfb-run -a build/ci/bench/bridge_bench`; in the
// sanitizer build add ASAN_OPTIONS=detect_leaks=0 (the system libraries leak at exit).
// Options: --rounds N (blocks of each kind, default 40), --block N (round trips a block,
// default 100), --warmup N (blocks of each kind left out, default 4).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/app_context.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace {

using namespace velqo;
using Clock = std::chrono::steady_clock;

constexpr double kTargetRatio = 1.15;
constexpr const char* kRawChannel = "velqoBenchRaw";

enum class Kind : std::uint8_t { raw, invoke };

struct Options {
  int rounds = 40;
  int block = 100;
  int warmup = 4;
};

// Arrivals of page messages, in order; a round trip is the time from one arrival to the next of
// the same block.
class Stamps {
 public:
  void arrive(Kind kind, int block) {
    const auto now = Clock::now();
    if (m_have_last && m_last_kind == kind && m_last_block == block) {
      const double ms = std::chrono::duration<double, std::milli>(now - m_last).count();
      (kind == Kind::raw ? m_raw : m_invoke).push_back(ms);
    }
    m_have_last = true;
    m_last_kind = kind;
    m_last_block = block;
    m_last = now;
  }
  std::vector<double>& raw() { return m_raw; }
  std::vector<double>& invoke() { return m_invoke; }

 private:
  bool m_have_last = false;
  Kind m_last_kind = Kind::raw;
  int m_last_block = -1;
  Clock::time_point m_last;
  std::vector<double> m_raw;
  std::vector<double> m_invoke;
};

double percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  return samples[at];
}

// The page's side: waits until the loader page has given up looking for the hosted application
// (it then does nothing more), then runs the blocks, raw and invoke in turn.
std::string page_script(const Options& options) {
  return fmt::format(R"JS(
(function () {{
  const rounds = {0}, block = {1};
  const raw = window.webkit.messageHandlers.{2};
  const invoke = window.velqo.core.invoke;
  let waiting = null;
  window.__velqoBenchRaw = function () {{ const settle = waiting; waiting = null; settle(); }};
  function rawTrip(label) {{
    return new Promise(function (resolve) {{ waiting = resolve; raw.postMessage(label); }});
  }}
  function settled() {{
    const retry = document.getElementById("retry");
    return document.readyState === "complete" && (!retry || retry.style.display === "inline-block");
  }}
  async function run() {{
    const started = Date.now();
    while (!settled() && Date.now() - started < 20000) {{
      await new Promise(function (resolve) {{ setTimeout(resolve, 100); }});
    }}
    for (let r = 0; r < rounds; r++) {{
      const label = String(r);
      for (let i = 0; i < block; i++) await rawTrip(label);
      for (let i = 0; i < block; i++) await invoke("bench_ping", {{ block: r, seq: i }});
    }}
    await invoke("bench_done", {{}});
  }}
  run().catch(function (failure) {{ raw.postMessage("failed: " + failure); }});
}})();
)JS",
                     options.rounds, options.block, kRawChannel);
}

struct Bench {
  Options options;
  Stamps stamps;
  platform::gtk::GtkShell* shell = nullptr;
  WebKitWebView* view = nullptr;
  bool done = false;
  std::string failure;
};

void on_raw_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  const std::string label = text != nullptr ? text : "";
  g_free(text);
  if (label.starts_with("failed: ")) {
    bench->failure = label;
    (void)bench->shell->close("main");
    return;
  }
  bench->stamps.arrive(Kind::raw, std::atoi(label.c_str()));
  constexpr std::string_view answer = "window.__velqoBenchRaw();";
  webkit_web_view_evaluate_javascript(bench->view, answer.data(),
                                      static_cast<gssize>(answer.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// The window's own web view: the overlay's main child.
WebKitWebView* main_view(GtkWindow* window) {
  if (window == nullptr) return nullptr;
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window));
  if (overlay == nullptr || !GTK_IS_BIN(overlay)) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(overlay));
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Private folders for the run, so that the web view's data and the shell's files stay out of
// the user's own.
class PrivateHome {
 public:
  PrivateHome() {
    char pattern[] = "/tmp/velqo-bridge-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    m_root = pattern;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_CONFIG_HOME", "home/.config"},
    };
    for (const auto& [name, folder] : folders) {
      const auto path = m_root / folder;
      std::filesystem::create_directories(path);
      ::setenv(name, path.c_str(), 1);
    }
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;
  ~PrivateHome() {
    std::error_code ec;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ec);
  }
  [[nodiscard]] bool ok() const { return !m_root.empty(); }

 private:
  std::filesystem::path m_root;
};

bool read_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    int* target = nullptr;
    if (std::strcmp(argv[i], "--rounds") == 0) target = &options.rounds;
    if (std::strcmp(argv[i], "--block") == 0) target = &options.block;
    if (std::strcmp(argv[i], "--warmup") == 0) target = &options.warmup;
    if (target == nullptr || i + 1 >= argc) return false;
    *target = std::atoi(argv[++i]);
  }
  return options.rounds > options.warmup && options.block > 1 && options.warmup >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  if (!read_options(argc, argv, bench.options)) {
    std::fprintf(stderr, "usage: bridge_bench [--rounds N] [--block N] [--warmup N]\n");
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "bridge_bench: no X display; run it under Xvfb (xvfb-run -a %s)\n",
                 argv[0]);
    return 1;
  }
  PrivateHome home;
  if (!home.ok()) {
    std::fprintf(stderr, "bridge_bench: cannot make a private home folder\n");
    return 1;
  }
  // A development build's loader looks for the hosted application here and finds nothing at
  // once; a release build looks at its own origin, which this machine cannot reach either.
  ::setenv("VELQO_DEV_HOSTED_ORIGIN", "http://127.0.0.1:9", 0);

  config::AppContext context = config::build_app_context();
  // The main window alone: nothing else runs beside the measured page.
  std::erase_if(context.config.app.windows,
                [](const platform::WindowSettings& window) { return window.label != "main"; });
  for (platform::WindowSettings& window : context.config.app.windows) {
    window.create = true;
    window.visible = true;
  }

  int block_of_ping = 0;
  platform::gtk::ShellOptions options{
      .context = &context,
      .invoke =
          [&bench, &block_of_ping](platform::Invocation&& call) {
            if (call.command == "bench_ping") {
              const auto* args = std::get_if<core::json::Value>(&call.payload);
              const core::json::Value* block = args != nullptr ? args->find("block") : nullptr;
              block_of_ping = block != nullptr && block->kind() == core::json::Kind::unsigned_int
                                  ? static_cast<int>(block->as_unsigned())
                                  : -1;
              bench.stamps.arrive(Kind::invoke, block_of_ping);
              call.resolver.resolve("null");
              return true;
            }
            if (call.command == "bench_done") {
              bench.done = true;
              call.resolver.resolve("null");
              (void)bench.shell->close("main");
              return true;
            }
            return false;
          },
      .plugins = {},
      .velqo_scheme = std::nullopt,
      .scope_store = {},
  };
  auto created = platform::gtk::GtkShell::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "bridge_bench: window shell: %s\n", created.error().c_str());
    return 1;
  }
  platform::gtk::GtkShell& shell = **created;
  bench.shell = &shell;
  bench.view = main_view(shell.gtk_window("main"));
  if (bench.view == nullptr) {
    std::fprintf(stderr, "bridge_bench: the main window has no web view\n");
    return 1;
  }
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(bench.view);
  g_signal_connect(content, (std::string("script-message-received::") + kRawChannel).c_str(),
                   G_CALLBACK(on_raw_message), &bench);
  webkit_user_content_manager_register_script_message_handler(content, kRawChannel);

  // The script goes in once the loader page has committed; it waits for the page to settle.
  g_signal_connect(bench.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* b = static_cast<Bench*>(data);
                     (void)b->shell->eval("main", page_script(b->options));
                   }),
                   &bench);
  // A page that never answers must not hold the run for ever.
  g_timeout_add_seconds(
      600,
      +[](gpointer data) -> gboolean {
        auto* b = static_cast<Bench*>(data);
        b->failure = "the page did not finish within 600 s";
        (void)b->shell->close("main");
        return G_SOURCE_REMOVE;
      },
      &bench);

  (void)shell.run();
  g_signal_handlers_disconnect_by_data(content, &bench);

  if (!bench.done) {
    std::fprintf(stderr, "bridge_bench: %s\n",
                 bench.failure.empty() ? "the page did not finish" : bench.failure.c_str());
    return 1;
  }
  // The first blocks of each kind warm the engines up and are left out.
  const auto skip = static_cast<std::size_t>(bench.options.warmup * (bench.options.block - 1));
  auto trim = [skip](std::vector<double>& samples) {
    samples.erase(samples.begin(),
                  samples.begin() + static_cast<std::ptrdiff_t>(std::min(skip, samples.size())));
  };
  trim(bench.stamps.raw());
  trim(bench.stamps.invoke());
  const std::size_t count = std::min(bench.stamps.raw().size(), bench.stamps.invoke().size());
  const double raw50 = percentile(bench.stamps.raw(), 0.5);
  const double raw90 = percentile(bench.stamps.raw(), 0.9);
  const double invoke50 = percentile(bench.stamps.invoke(), 0.5);
  const double invoke90 = percentile(bench.stamps.invoke(), 0.9);
  std::printf("bridge_bench: %zu round trips of each kind, display %s\n", count,
              std::getenv("DISPLAY"));
  std::printf("  raw script message + evaluate   p50 %.3f ms  p90 %.3f ms\n", raw50, raw90);
  std::printf("  window.velqo.core.invoke        p50 %.3f ms  p90 %.3f ms\n", invoke50, invoke90);
  std::printf("  ratio invoke / raw              p50 %.2fx  p90 %.2fx  (target: at most %.2fx)\n",
              invoke50 / raw50, invoke90 / raw90, kTargetRatio);
  return 0;
}
