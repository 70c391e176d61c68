// The window shell as the end-to-end tests drive it: the real GTK shell, built from the
// program's own context, with the real command dispatcher behind it, but without the start-up
// routine, and the plugin commands behind the shell's grant check as the program wires them.
// The test reads what the program did on standard output:
//   Device ID: <id>
//   reached <command> window=<label> origin=<origin> top=<0|1>   for every call the dispatcher sees
//   plugin <key> window=<label> page=<url>                         for every admitted plugin call
//   heard <event> <payload>                                        for every event of a listener
//   report <name> <json>                                           for every e2e_report call
//
// Options: --allow-asset <path> (repeatable) grants one file to the asset scope at start;
// --scope-store <file> keeps the grants there; --eval-stdin reads scripts for the pages from
// standard input, one JSON object {"window": <label>, "script": <text>} a line, and evaluates
// each in that window's page (whatever page it shows: the embedded ones too, which a test
// cannot change), printing "evaluated <label> ok=<0|1>".
//
// Besides the program's commands the probe answers some of its own, so that the tests can
// watch the shell's hand-over between threads and a window closing under its own page:
//   e2e_answer_later {delay_ms, value}: after the delay another thread posts the answer to the
//       main thread; answers {value, on_main}
//   e2e_window_from_thread {title}: sets the calling window's title from another thread and
//       answers its visibility and title-change result, queried from that thread
//   e2e_pick_folders: shows the folder picker; answers {on_main, chosen} from the picker's
//       completion
//   e2e_close_self: closes the calling window from within its call, then prints
//       "closed <label> has_window=<0|1>"
//   e2e_report {name, value}: prints "report <name> <value as JSON>"; the way back for a
//       script evaluated in an embedded page, which cannot reach the test's server
//   e2e_acceleration: answers {policy, default}: the hardware-acceleration policy of the calling
//       window's own web view and WebKit's default, each "never", "always" or "on-demand"
// The program's scheme `velqo` answers every request with a description of it (status 201).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/device_id.hpp"
#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "config/app_context.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/runtime.hpp"
#include "platform/gtk/desktop.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "plugins/registry.hpp"

namespace {

using namespace velqo;

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

const core::json::Value* member(const platform::Invocation& call, std::string_view key) {
  const auto* args = std::get_if<core::json::Value>(&call.payload);
  return args != nullptr ? args->find(key) : nullptr;
}

std::string acceleration_name(WebKitHardwareAccelerationPolicy policy) {
  switch (policy) {
    case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER:
      return "never";
    case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS:
      return "always";
    default:
      return "on-demand";
  }
}

// The hardware-acceleration policy of a window's own web view (the main child of its overlay).
std::optional<WebKitHardwareAccelerationPolicy> acceleration_of(GtkWindow* window) {
  GtkWidget* overlay = window != nullptr ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  GtkWidget* view = GTK_IS_BIN(overlay) ? gtk_bin_get_child(GTK_BIN(overlay)) : nullptr;
  if (!WEBKIT_IS_WEB_VIEW(view)) return std::nullopt;
  return webkit_settings_get_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
}

bool probe_command(platform::gtk::GtkShell& shell, platform::Invocation& call) {
  static const std::thread::id main_thread = std::this_thread::get_id();
  if (call.command == "e2e_answer_later") {
    const auto* delay = member(call, "delay_ms");
    const auto* value = member(call, "value");
    const auto wait = std::chrono::milliseconds(
        delay != nullptr && delay->kind() == core::json::Kind::unsigned_int ? delay->as_unsigned()
                                                                            : 0);
    std::string answer = value != nullptr ? core::json::to_string(*value) : "null";
    std::thread([&shell, resolver = std::move(call.resolver), wait, answer]() mutable {
      std::this_thread::sleep_for(wait);
      shell.post([resolver = std::move(resolver), answer]() mutable {
        core::json::Writer out;
        out.begin_object().key("value").raw(answer);
        out.member("on_main", std::this_thread::get_id() == main_thread).end_object();
        resolver.resolve(std::move(out).take());
      });
    }).detach();
    return true;
  }
  if (call.command == "e2e_pick_folders") {
    auto shared = std::make_shared<platform::Resolver>(std::move(call.resolver));
    auto shown = shell.pick_folders(
        "E2E pick", [shared](std::optional<std::vector<std::filesystem::path>> chosen) {
          core::json::Writer out;
          out.begin_object().member("on_main", std::this_thread::get_id() == main_thread);
          out.key("chosen");
          if (chosen) {
            out.begin_array();
            for (const auto& path : *chosen) out.value(path.native());
            out.end_array();
          } else {
            out.null();
          }
          out.end_object();
          shared->resolve(std::move(out).take());
        });
    if (!shown) shared->reject_text(shown.error());
    return true;
  }
  if (call.command == "e2e_close_self") {
    const std::string label = call.window.value_or("");
    auto closed = shell.close(label);
    say("closed " + label + " ok=" + (closed ? "1" : "0") +
        " has_window=" + (shell.has_window(label) ? "1" : "0"));
    call.resolver.resolve("null");
    return true;
  }
  if (call.command == "e2e_report") {
    const auto* name = member(call, "name");
    const auto* value = member(call, "value");
    if (name == nullptr || !name->is_string()) {
      call.resolver.reject_text("e2e_report needs {name, value}");
      return true;
    }
    say("report " + name->as_string() + " " +
        (value != nullptr ? core::json::to_string(*value) : std::string("null")));
    call.resolver.resolve("null");
    return true;
  }
  if (call.command == "e2e_acceleration") {
    const auto policy = acceleration_of(shell.gtk_window(call.window.value_or("")));
    if (!policy) {
      call.resolver.reject_text("the calling window has no web view of its own");
      return true;
    }
    WebKitSettings* defaults = webkit_settings_new();
    core::json::Writer out;
    out.begin_object().member("policy", acceleration_name(*policy));
    out.member("default",
               acceleration_name(webkit_settings_get_hardware_acceleration_policy(defaults)));
    out.end_object();
    g_object_unref(defaults);
    call.resolver.resolve(std::move(out).take());
    return true;
  }
  if (call.command == "e2e_window_from_thread") {
    const auto* title = member(call, "title");
    std::string text = title != nullptr && title->is_string() ? title->as_string() : "";
    std::thread([&shell, resolver = std::move(call.resolver), label = call.window.value_or(""),
                 text]() mutable {
      auto titled = shell.set_title(label, text);
      auto visible = shell.is_visible(label);
      auto size = shell.inner_size(label);
      auto missing = shell.is_visible("no-such-window");
      core::json::Writer out;
      out.begin_object();
      out.member("titled", titled.has_value());
      out.member("visible", visible.has_value() && *visible);
      out.member("width", size ? size->width : 0u);
      out.member("missing", missing ? std::string("found") : missing.error());
      out.end_object();
      resolver.resolve(std::move(out).take());
    }).detach();
    return true;
  }
  return false;
}

// Scripts for the pages from standard input, read on the main loop as they come.
class StdinScripts {
 public:
  explicit StdinScripts(platform::Shell& shell)
      : m_shell(shell),
        m_source(g_unix_fd_add(STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               &StdinScripts::on_input, this)) {}
  StdinScripts(const StdinScripts&) = delete;
  StdinScripts& operator=(const StdinScripts&) = delete;
  ~StdinScripts() {
    if (m_source != 0) g_source_remove(m_source);
  }

 private:
  static gboolean on_input(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<StdinScripts*>(data);
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      self->m_source = 0;
      return G_SOURCE_REMOVE;
    }
    self->m_pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = self->m_pending.find('\n'); end != std::string::npos;
         end = self->m_pending.find('\n')) {
      const std::string line = self->m_pending.substr(0, end);
      self->m_pending.erase(0, end + 1);
      self->evaluate(line);
    }
    return G_SOURCE_CONTINUE;
  }

  void evaluate(const std::string& line) {
    auto parsed = core::json::parse(line);
    const core::json::Value* label = parsed ? parsed->find("window") : nullptr;
    const core::json::Value* script = parsed ? parsed->find("script") : nullptr;
    if (label == nullptr || !label->is_string() || script == nullptr || !script->is_string()) {
      say("evaluated - ok=0 unreadable line");
      return;
    }
    auto done = m_shell.eval(label->as_string(), script->as_string());
    say("evaluated " + label->as_string() + " ok=" + (done ? "1" : "0 " + done.error()));
  }

  platform::Shell& m_shell;
  guint m_source;
  std::string m_pending;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> allowed;
  std::filesystem::path scope_store;
  bool eval_stdin = false;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--allow-asset") == 0 && has_value)
      allowed.emplace_back(argv[++i]);
    else if (std::strcmp(argv[i], "--scope-store") == 0 && has_value)
      scope_store = argv[++i];
    else if (std::strcmp(argv[i], "--eval-stdin") == 0)
      eval_stdin = true;
  }

  const config::AppContext context = config::build_app_context();
  auto runtime = std::make_unique<core::Runtime>();
  app::AppState state(app::device_id());
  say("Device ID: " + state.device_id());

  app::App* handle = nullptr;
  platform::gtk::GtkShell* shell_ptr = nullptr;
  plugins::Registry* registry = nullptr;
  platform::gtk::ShellOptions options{
      .context = &context,
      .invoke =
          [&](platform::Invocation&& call) {
            say("reached " + call.command + " window=" + call.window.value_or("-") +
                " origin=" + call.origin + " top=" + (call.top_frame ? "1" : "0"));
            if (probe_command(*shell_ptr, call)) return true;
            return app::invoke_handler(*handle, std::move(call));
          },
      .plugins =
          [&registry](platform::PluginInvocation&& call) {
            say("plugin " + call.call.command + " window=" + call.call.window.value_or("-") +
                " page=" + call.page_url);
            return registry != nullptr && registry->dispatch(std::move(call));
          },
      .velqo_scheme =
          [](const platform::UriRequest& request) {
            core::json::Writer out;
            out.begin_object().member("method", request.method).member("uri", request.uri);
            out.member("body", request.body).key("headers").begin_object();
            for (const auto& [name, value] : request.headers) {
              if (name == "X-E2E") out.member(name, value);
            }
            out.end_object().end_object();
            return platform::UriResponse{
                .status = 201,
                .headers = {{"Content-Type", "application/json"},
                            {"Access-Control-Allow-Origin", "*"},
                            {"Access-Control-Allow-Headers", "X-E2E"}},
                .body = std::move(out).take(),
            };
          },
      .scope_store = scope_store,
  };
  auto created = platform::gtk::GtkShell::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "window shell: %s\n", created.error().c_str());
    return 1;
  }
  platform::gtk::GtkShell& shell = **created;
  shell_ptr = &shell;
  app::App app{shell, *runtime, state};
  handle = &app;

  // The plugin commands, as the program wires them.
  auto desktop = std::make_unique<platform::gtk::GtkDesktop>(platform::gtk::DesktopOptions{
      .app_name = context.config.product_name.value_or("velqo"),
      .window_of = [&shell](std::string_view label) { return shell.gtk_window(label); },
  });
  auto services = std::make_unique<plugins::Services>(shell, context, *runtime);
  services->desktop = desktop.get();
  services->executable = args.empty() ? std::filesystem::path() : std::filesystem::path(args[0]);
  services->args = args;
  auto plugin_registry = std::make_unique<plugins::Registry>(*services);
  registry = plugin_registry.get();
  std::unique_ptr<StdinScripts> scripts;
  if (eval_stdin) scripts = std::make_unique<StdinScripts>(shell);

  for (const std::string& path : allowed) {
    if (auto done = shell.allow_file_in_asset_scope(path); !done)
      std::fprintf(stderr, "cannot allow %s: %s\n", path.c_str(), done.error().c_str());
  }
  // A page's event comes back to every page, once from the main thread and once from another.
  shell.listen("e2e-ping", [&shell](const std::string& payload) {
    say("heard e2e-ping " + payload);
    (void)shell.emit("e2e-pong", payload);
  });
  shell.listen("e2e-ping-thread", [&shell](const std::string& payload) {
    say("heard e2e-ping-thread " + payload);
    std::thread([&shell, payload] { (void)shell.emit("e2e-pong-thread", payload); }).detach();
  });
  // The payload is a script for the main window's page.
  shell.listen("e2e-eval", [&shell](const std::string& payload) {
    auto script = core::json::parse(payload);
    if (script && script->is_string()) (void)shell.eval("main", script->as_string());
  });
  (void)shell.show("main");
  const int code = shell.run();

  // Tasks still running on the pool use the services and the shell: they end first.
  scripts.reset();
  registry = nullptr;
  handle = nullptr;
  runtime.reset();
  plugin_registry.reset();
  desktop.reset();
  services.reset();
  return code;
}
