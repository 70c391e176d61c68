#include "app/setup.hpp"

#include "gateway/server/start.hpp"

#include <fmt/format.h>

#include "app/console.hpp"
#include "app/geometry.hpp"
#include "app/open_with.hpp"
#include "core/debug_text.hpp"
#include "core/log.hpp"
#include "platform/deep_link.hpp"
#include "platform/shell.hpp"
#include "store/app_database.hpp"

namespace velqo::app {
namespace {

using platform::Monitor;

// The monitor for the main window: its own, else the primary one, else the first there is.
// An error while asking counts as no monitor.
std::optional<Monitor> choose_monitor(platform::Windows& shell, core::log::Logger& log) {
  if (auto current = shell.current_monitor(kMainWindow); current && *current) {
    log.info("Successfully got current monitor: {}", core::debug_optional((*current)->name));
    return *current;
  }
  if (auto primary = shell.primary_monitor(kMainWindow); primary && *primary) {
    log.info("Using primary monitor as fallback: {}", core::debug_optional((*primary)->name));
    return *primary;
  }
  if (auto all = shell.available_monitors(kMainWindow); all && !all->empty()) {
    log.info("Using first available monitor as fallback: {}",
             core::debug_optional(all->front().name));
    return all->front();
  }
  log.warn("No suitable monitor found for window positioning");
  return std::nullopt;
}

void open_store(App& app, core::log::Logger& log) {
  const std::string path = store::app_database_path();
  log.info("Database path: {}", path);
  log.info("正在初始化数据库: {}", path);
  auto database = store::open_app_database(path);
  if (!database) {
    log.error("数据库初始化失败: {}", database.error());
    return;
  }
  auto slot = app.state.db().lock();
  slot.reset(std::move(*database));
  log.info("数据库初始化成功");
}

}  // namespace

std::expected<std::vector<std::string>, std::string> deep_link_schemes(
    const nlohmann::json& settings) {
  std::vector<std::string> schemes;
  const auto desktop = settings.find("desktop");
  if (desktop == settings.end()) return schemes;
  // One desktop entry, or a list of them.
  const nlohmann::json entries = desktop->is_array() ? *desktop : nlohmann::json::array({*desktop});
  for (const nlohmann::json& entry : entries) {
    if (!entry.is_object()) return std::unexpected(std::string("invalid deep-link settings"));
    const auto list = entry.find("schemes");
    if (list == entry.end()) continue;
    if (!list->is_array()) return std::unexpected(std::string("invalid deep-link settings"));
    for (const nlohmann::json& scheme : *list) {
      if (!scheme.is_string()) return std::unexpected(std::string("invalid deep-link settings"));
      schemes.push_back(scheme.get<std::string>());
    }
  }
  return schemes;
}

void place_main_window(platform::Windows& shell) {
  auto& log = core::log::logger("app");
  if (auto monitors = shell.available_monitors(kMainWindow)) {
    log.info("Found {} available monitors", monitors->size());
    for (std::size_t i = 0; i < monitors->size(); ++i)
      log.info("Monitor {}: {}", i, core::debug_optional((*monitors)[i].name));
  } else {
    log.warn("Failed to get available monitors: {}", monitors.error());
  }

  const std::optional<Monitor> monitor = choose_monitor(shell, log);
  if (!monitor) {
    log.warn("Failed to get current monitor - using default window positioning");
    log.info("Non-macOS desktop platform detected - removing decorations (no monitor)");
    (void)shell.set_decorations(kMainWindow, platform::Decorations::off);
    (void)shell.set_decorations(kSplashWindow, platform::Decorations::off);
    return;
  }

  const WindowGeometry g = main_window_geometry(monitor->size, monitor->scale_factor);
  // The minimum goes first: the configured one is wider than a small monitor's window, and a
  // size below the minimum would not be taken.
  (void)shell.set_min_size(kMainWindow, {double(g.min_width), double(g.min_height)});
  (void)shell.set_size(kMainWindow, {double(g.width), double(g.height)});
  (void)shell.set_position(kMainWindow, {g.x, g.y});
  log.info("Non-macOS desktop platform detected - removing decorations");
  (void)shell.set_decorations(kMainWindow, platform::Decorations::off);
  (void)shell.set_decorations(kSplashWindow, platform::Decorations::off);
  print_out(fmt::format("screen size {}*{} Window size set to {}x{} at position {},{}\n",
                        g.screen_width, g.screen_height, g.width, g.height,
                        static_cast<std::int64_t>(g.x), static_cast<std::int64_t>(g.y)));
}

std::expected<CliPlugin, std::string> setup(App& app, const SetupConfig& config,
                                            platform::DeepLink& deep_link, FirstLoadFlags& flags) {
  auto& log = core::log::logger("app");
  platform::Shell& shell = app.shell;
  print_out("setup called for app: " + config.product_name.value_or("velqo"));

  // Files named on the command line.
  const std::vector<std::string> files = collect_file_args(config.args);
  log.info("Received files: {}", core::debug_list(files));
  if (!files.empty()) {
    allow_files_in_scopes(shell, files);
    shell.listen(std::string(kWindowReady),
                 [&shell, files](const std::string&) { inject_open_with_files(shell, files); });
  }

  auto cli = CliPlugin::add(config.cli);
  if (!cli) return std::unexpected(cli.error());

  shell.listen(std::string(kWindowReady),
               [&shell](const std::string&) { on_window_ready_cli(shell); });

  if (config.deep_link != nullptr) {
    auto schemes = deep_link_schemes(*config.deep_link);
    if (!schemes) return std::unexpected(schemes.error());
    for (const std::string& scheme : *schemes) {
      if (auto registered = deep_link.register_scheme(scheme); !registered)
        return std::unexpected(registered.error().message);
    }
  }

  for (std::string_view label : {kMainWindow, kSplashWindow}) {
    if (!shell.has_window(label))
      return std::unexpected(fmt::format("window \"{}\" not found", label));
  }

  place_main_window(shell);
  open_store(app, log);
  if (config.gateway) (void)gateway::start_gateway(shell, *config.gateway);
  log.info("Application initialized successfully");
  start_splash_timer(app.runtime, shell, flags, config.splash_delay);
  return std::move(*cli);
}

}  // namespace velqo::app
