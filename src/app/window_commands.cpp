#include "app/window_commands.hpp"

#include <ctime>

#include <fmt/format.h>

#include "app/arguments.hpp"
#include "build_settings.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "platform/os_info.hpp"
#include "platform/shell.hpp"

namespace velqo::app {
namespace {

// The calling window; the dispatcher admits these rows only from a window.
std::string_view caller(const Context& ctx) {
  return *ctx.call.window;
}

template <class T>
void position_member(core::json::Writer& w, std::string_view key,
                     const platform::Result<T>& value) {
  if (!value) return;
  w.key(key).begin_array().value(value->x).value(value->y).end_array();
}

template <class T>
void size_member(core::json::Writer& w, std::string_view key, const platform::Result<T>& value) {
  if (!value) return;
  w.key(key).begin_array().value(value->width).value(value->height).end_array();
}

template <class T>
void plain_member(core::json::Writer& w, std::string_view key, const platform::Result<T>& value) {
  if (value) w.member(key, *value);
}

}  // namespace

Answer exit_app(Context& ctx) {
  ctx.leave_unanswered = true;
  ctx.app.shell.exit(0);
  return null_answer();
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t fraction = ns % 1'000'000'000;
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0)
      text += fmt::format(".{:03}", fraction / 1'000'000);
    else if (fraction % 1'000 == 0)
      text += fmt::format(".{:06}", fraction / 1'000);
    else
      text += fmt::format(".{:09}", fraction);
  }
  text += "+00:00";
  return text;
}

std::string process_data_answer(const core::json::Value& data,
                                std::chrono::system_clock::time_point now) {
  auto& log = core::log::logger("app");
  log.info("收到数据进行处理: {}", core::json::to_string(data));
  std::string message;
  const core::json::Value* member = data.find("message");
  if (member != nullptr) {
    message = member->is_string() ? member->as_string() : "No message provided";
    log.info("提取到消息: {}", message);
  } else {
    log.warn("在请求数据中没有找到 message 字段");
    message = "No message field found";
  }
  const std::string timestamp = rfc3339_utc(now);
  log.info("生成响应时间戳: {}", timestamp);

  core::json::Writer w;
  w.begin_object()
      .member("original_message", message)
      .member("processed", true)
      .member("response", "Processed: " + message)
      .member("success", true)
      .member("timestamp", timestamp)
      .end_object();
  log.info("数据处理完成，返回响应");
  return std::move(w).take();
}

Answer process_data(Context&, core::json::Value data) {
  return process_data_answer(data, std::chrono::system_clock::now());
}

Answer open_devtools(Context&) {
  return null_answer();
}

Answer set_win_title(Context& ctx, std::string title) {
  if (auto done = ctx.app.shell.set_title(caller(ctx), title); !done)
    return std::unexpected(done.error());
  return null_answer();
}

std::string window_control_answer(platform::Windows& shell, std::string_view window,
                                  std::string_view action) {
  platform::Result<void> done;
  if (action == "focus") {
    done = shell.set_focus(window);
  } else if (action == "center") {
    done = shell.center(window);
  } else if (action == "restore") {
    done = shell.unminimize(window);
  } else if (action == "minimize") {
    done = shell.minimize(window);
  } else if (action == "maximize") {
    done = shell.maximize(window);
  } else if (action == "move-top") {
    // Nothing to do: the window keeps its place.
  } else if (action == "exit-fullscreen") {
    done = shell.set_fullscreen(window, platform::Fullscreen::off);
  } else if (action == "enter-fullscreen") {
    done = shell.set_fullscreen(window, platform::Fullscreen::on);
  } else if (action == "toggle-fullscreen") {
    auto now = shell.is_fullscreen(window);
    if (!now)
      done = std::unexpected(now.error());
    else
      done =
          shell.set_fullscreen(window, *now ? platform::Fullscreen::off : platform::Fullscreen::on);
  } else {
    done = std::unexpected("Invalid action: " + std::string(action));
  }

  return done ? core::json::result_record() : core::json::result_record(done.error());
}

Answer window_control(Context& ctx, std::string action) {
  return window_control_answer(ctx.app.shell, caller(ctx), action);
}

std::string window_position_answer(platform::Windows& shell, std::string_view window) {
  // Asked in this order; each failed query leaves its member out.
  const auto outer_position = shell.outer_position(window);
  const auto inner_position = shell.inner_position(window);
  const auto outer_size = shell.outer_size(window);
  const auto inner_size = shell.inner_size(window);
  const auto scale_factor = shell.scale_factor(window);
  const auto visible = shell.is_visible(window);
  const auto focused = shell.is_focused(window);
  const auto maximized = shell.is_maximized(window);
  const auto minimized = shell.is_minimized(window);
  const auto monitor = shell.current_monitor(window);
  const auto monitors = shell.available_monitors(window);

  const bool success = outer_position.has_value() || inner_position.has_value();
  core::json::Writer w;
  if (success)
    w.begin_result(true);
  else
    w.begin_result(false, "Failed to get window position information");
  position_member(w, "outer_position", outer_position);
  position_member(w, "inner_position", inner_position);
  size_member(w, "outer_size", outer_size);
  size_member(w, "inner_size", inner_size);
  plain_member(w, "scale_factor", scale_factor);
  plain_member(w, "is_visible", visible);
  plain_member(w, "is_focused", focused);
  plain_member(w, "is_maximized", maximized);
  plain_member(w, "is_minimized", minimized);
  if (monitor && *monitor && (*monitor)->name) w.member("current_monitor", *(*monitor)->name);
  if (monitors) w.member("available_monitors_count", monitors->size());
  w.member("platform", "linux");
  w.end_object();
  return std::move(w).take();
}

Answer get_window_position(Context& ctx) {
  return window_position_answer(ctx.app.shell, caller(ctx));
}

std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
#error "unsupported architecture"
#endif
}

Answer get_system_info(Context&) {
  core::json::Writer w;
  w.begin_object()
      .member("osName", platform::os_type_name)
      .member("arch", build_architecture())
      .member("clientVersion", build::version)
      .member("osVersion", platform::os_version_text(platform::os_version()))
      .end_object();
  return std::move(w).take();
}

}  // namespace velqo::app
