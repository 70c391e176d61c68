// The window shell as the end-to-end tests drive it: the real GTK shell, built from the
// program's own context, with the real command dispatcher behind it, but without the start-up
// routine. The test reads what the program did on standard output:
//   Device ID: <id>
//   reached <command> window=<label> origin=<origin> top=<0|1>   for every call the dispatcher sees
//   heard <event> <payload>                                        for every event of a listener
//
// Options: --allow-asset <path> (repeatable) grants one file to the asset scope at start;
// --scope-store <file> keeps the grants there.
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
// The program's scheme `velqo` answers every request with a description of it (status 201).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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
#include "platform/gtk/gtk_shell.hpp"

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

bool probe_command(platform::Shell& shell, platform::Invocation& call) {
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> allowed;
  std::filesystem::path scope_store;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--allow-asset") == 0) allowed.emplace_back(argv[i + 1]);
    if (std::strcmp(argv[i], "--scope-store") == 0) scope_store = argv[i + 1];
  }

  const config::AppContext context = config::build_app_context();
  core::Runtime runtime;
  app::AppState state(app::device_id());
  say("Device ID: " + state.device_id());

  app::App* handle = nullptr;
  platform::Shell* shell_ptr = nullptr;
  platform::gtk::ShellOptions options{
      .context = &context,
      .invoke =
          [&](platform::Invocation&& call) {
            say("reached " + call.command + " window=" + call.window.value_or("-") +
                " origin=" + call.origin + " top=" + (call.top_frame ? "1" : "0"));
            if (probe_command(*shell_ptr, call)) return true;
            return app::invoke_handler(*handle, std::move(call));
          },
      .plugins = {},
      .velqo_scheme =
          [](const platform::gtk::UriRequest& request) {
            core::json::Writer out;
            out.begin_object().member("method", request.method).member("uri", request.uri);
            out.member("body", request.body).key("headers").begin_object();
            for (const auto& [name, value] : request.headers) {
              if (name == "X-E2E") out.member(name, value);
            }
            out.end_object().end_object();
            return platform::gtk::UriResponse{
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
  app::App app{shell, runtime, state};
  handle = &app;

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
  return shell.run();
}
