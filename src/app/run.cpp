#include "app/run.hpp"

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/big_stack.hpp"
#include "app/cli.hpp"
#include "app/console.hpp"
#include "app/device_id.hpp"
#include "app/dispatcher.hpp"
#include "app/handshake.hpp"
#include "app/second_instance.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "build_settings.hpp"
#include "config/admission.hpp"
#include "config/app_context.hpp"
#include "core/log.hpp"
#include "core/open_files.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "files/scheme.hpp"
#include "gateway/routes/api_handlers.hpp"
#include "platform/autostart.hpp"
#include "platform/deep_link.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/gtk/desktop.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/single_instance.hpp"
#include "plugins/registry.hpp"

namespace velqo::app {
namespace {

// The gateway answers the pages that may call the program: the hosted application and, in a
// development build, the development servers.
gateway::server::GatewaySettings gateway_settings() {
  gateway::server::GatewaySettings settings;
  settings.handlers = gateway::api_handlers();
  config::TrustedOrigins trusted = config::trusted_origins();
  settings.allowed_origins.push_back(std::move(trusted.hosted));
  for (std::string& origin : trusted.development)
    settings.allowed_origins.push_back(std::move(origin));
  return settings;
}

namespace fs = std::filesystem;

// The exit code of a start that cannot go on.
constexpr int kFatal = 101;

int fatal(std::string_view text) {
  print_err(std::string(text) + "\n");
  return kFatal;
}

int run_failed(std::string_view error) {
  return fatal("error while running velqo application: " + std::string(error));
}

// The shell's plugins with the settings the program gives them, in the order the shell sets
// them up. The places that later work fills keep their numbers here.
struct Registration {
  // 1 "shell": the opener of URLs and files, with its page script.
  // 2 The `velqo` scheme: the files work puts its handler here; empty, it is not registered.
  std::optional<platform::UriSchemeHandler> velqo_scheme;
  // 3 "http", 4 "fs".
  // 5 "persisted-scope": the file that keeps the run-time scope grants.
  fs::path persisted_scope;
  // 6 "log": level Error, standard output and the capped log file (core::log).
  // 7 "process", 8 "os", 9 "dialog", 10 "notification", 11 "opener",
  // 12 "clipboard-manager", 13 "sql".
  // 14 "single-instance": later starts go to on_second_instance.
  // 15 "autostart".
  std::vector<std::string> autostart_args;
  // 16 "updater", 17 "global-shortcut".
  // 18 "deep-link": setup registers the schemes of its settings.
};

Registration register_plugins() {
  Registration r;
  r.velqo_scheme = &files::uri_scheme_handler;
  const fs::path state = core::paths::state_home();
  if (!state.empty()) r.persisted_scope = state / std::string(build::identifier) / "scopes.json";
  r.autostart_args = {"--flag1", "--flag2"};
  return r;
}

fs::path executable(const char* argv0) {
  if (auto exe = platform::desktop_entry::current_executable()) return *exe;
  std::error_code ec;
  fs::path path = fs::absolute(argv0 == nullptr ? "velqo" : argv0, ec);
  return ec ? fs::path("velqo") : path;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Before anything opens descriptors; the gateway caps its connections well below the limit.
  (void)core::raise_open_file_limit();

  // The plugins and what they register with the shell.
  Registration registration = register_plugins();

  // The device identifier, printed without a line end.
  const std::string& id = device_id();
  print_out("Device ID: " + id);

  // Shared state. (The tool-server and database-connection states join with their work.)
  AppState state(id);

  // The application context, built on a thread with a large stack.
  auto built = run_with_stack_for(kContextStackSize, [] { return config::build_app_context(); });
  if (!built) {
    if (built.error().kind == ThreadFailure::Kind::not_started)
      return fatal("unable to create thread with 8MiB stack");
    return fatal("the generated application context failed during its creation: " +
                 built.error().message);
  }
  const config::AppContext context = std::move(*built);
  const config::AppConfig& config = context.config;
  const std::string product = config.product_name.value_or("velqo");
  const fs::path exe = executable(argc > 0 ? argv[0] : nullptr);

  // Building the application: the plugins in registration order, the windows, setup.
  if (auto logging = core::log::init(); !logging)
    print_err("log file unavailable: " + logging.error().message + "\n");

  auto folder = platform::SingleInstance::default_folder();
  if (!folder) return run_failed(folder.error().message);
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  auto claim = platform::SingleInstance::acquire(*folder, config.identifier, {args, cwd.native()});
  if (!claim) return run_failed(claim.error().message);
  // A later start: the running instance has its arguments and working folder.
  if (claim->forwarded()) return 0;
  std::unique_ptr<platform::SingleInstance> instance = std::move(claim->instance);

  // Its page commands (enable, disable, is_enabled) come with the plugin grants.
  platform::Autostart autostart(
      {.app_name = product, .executable = exe, .arguments = registration.autostart_args});
  platform::DeepLink deep_link(
      {.desktop_id = lower(product) + "-handler.desktop", .app_name = product, .executable = exe});

  // The dispatcher needs the shell, and the shell needs the dispatcher: calls reach it only
  // once the event loop runs, by which time `app` is set.
  App* app = nullptr;
  plugins::Registry* registry = nullptr;
  auto shell = platform::gtk::GtkShell::create({
      .context = &context,
      .invoke =
          [&app](platform::Invocation&& call) {
            return app != nullptr && invoke_handler(*app, std::move(call));
          },
      .plugins =
          [&registry](platform::PluginInvocation&& call) {
            return registry != nullptr && registry->dispatch(std::move(call));
          },
      .velqo_scheme = std::move(registration.velqo_scheme),
      .scope_store = registration.persisted_scope,
  });
  if (!shell) return run_failed(shell.error());
  platform::gtk::GtkShell& gtk = **shell;

  auto runtime = std::make_unique<core::Runtime>();
  App the_app{gtk, *runtime, state};
  app = &the_app;

  // Dialogs, the clipboard and notifications, shown over the calling window.
  auto desktop = std::make_unique<platform::gtk::GtkDesktop>(platform::gtk::DesktopOptions{
      .app_name = product,
      .window_of = [&gtk](std::string_view label) { return gtk.gtk_window(label); },
  });

  // The plugins' commands, behind the shell's grant check.
  auto services = std::make_unique<plugins::Services>(gtk, context, *runtime);
  services->desktop = desktop.get();
  services->autostart = &autostart;
  services->deep_link = &deep_link;
  services->executable = exe;
  services->args = args;
  plugins::Registry plugin_registry(*services);
  registry = &plugin_registry;

  SetupConfig setup_config{
      .product_name = config.product_name,
      .args = args,
      .deep_link = config.plugins.find("deep-link"),
      .cli = config.plugins.find("cli"),
      .gateway = gateway_settings(),
  };
  auto cli = setup(the_app, setup_config, deep_link, first_load_flags());
  if (!cli) return run_failed(cli.error());

  // Later starts (those that came during setup waited in the socket's queue) are handled on
  // the main loop, between its other events.
  instance->serve([&gtk](platform::SecondStart start) {
    gtk.post([&gtk, start = std::move(start)] { on_second_instance(gtk, start.args, start.cwd); });
  });

  // The event loop, until the last window has closed.
  const int code = gtk.run();

  // Later starts, timers and tasks stop before the shell they use goes away.
  instance.reset();
  app = nullptr;
  registry = nullptr;
  // The MCP servers end first, which also ends the calls that tasks still wait on.
  state.mcp().stop_all();
  runtime.reset();
  desktop.reset();
  services.reset();
  shell->reset();
  return code;
}

}  // namespace velqo::app
