// The webview namespace: new windows with their web view, web views added to a window, and
// queries and actions on a web view given by `label` (default: the calling web view).
//
//   create_webview_window {options: <window definition>}
//   create_webview {windowLabel, options: <window definition: label, url, x, y, width, height...>}
//   get_all_webviews -> [{label, windowLabel}]
//   webview_position / webview_size {label?} -> {x, y} / {width, height}, physical
//   set_webview_size {label?, value: <size>}; webview_close {label?}
//   reparent {label?, window}; internal_toggle_devtools {label?}
#include <array>
#include <optional>
#include <string>

#include "plugins/catalogue.hpp"
#include "plugins/window_values.hpp"

namespace velqo::plugins {
namespace {

using platform::Result;

Answer done(const Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return null_answer();
}

std::expected<config::WindowSettings, std::string> definition(const Call& call) {
  auto options = call.arg<core::json::Value>("options");
  if (!options) return std::unexpected(options.error());
  auto settings = read_window_definition(*options);
  if (!settings)
    return std::unexpected(platform::argument_error(call.key(), "options", settings.error()));
  return settings;
}

Answer create_webview_window(Call& call) {
  auto settings = definition(call);
  if (!settings) return std::unexpected(settings.error());
  return done(call.services.shell.create_window(*settings));
}

Answer create_webview(Call& call) {
  auto window = call.arg<std::string>("windowLabel");
  if (!window) return std::unexpected(window.error());
  auto settings = definition(call);
  if (!settings) return std::unexpected(settings.error());
  return done(call.services.shell.add_webview(*window, *settings));
}

Answer get_all_webviews(Call& call) {
  core::json::Writer out;
  out.begin_array();
  for (const platform::WebviewInfo& view : call.services.shell.webviews()) {
    out.begin_object().member("label", view.label).member("windowLabel", view.window).end_object();
  }
  out.end_array();
  return std::move(out).take();
}

template <class T, Result<T> (platform::Shell::*Query)(std::string_view)>
Answer query(Call& call) {
  auto label = target_webview(call);
  if (!label) return std::unexpected(label.error());
  auto value = (call.services.shell.*Query)(*label);
  if (!value) return std::unexpected(value.error());
  return to_json(*value);
}

template <Result<void> (platform::Shell::*Action)(std::string_view)>
Answer act(Call& call) {
  auto label = target_webview(call);
  if (!label) return std::unexpected(label.error());
  return done((call.services.shell.*Action)(*label));
}

Answer set_webview_size(Call& call) {
  auto label = target_webview(call);
  if (!label) return std::unexpected(label.error());
  auto size = call.arg<SizeValue>("value");
  if (!size) return std::unexpected(size.error());
  platform::Shell& shell = call.services.shell;
  double scale = 1;
  if (size->units == Units::physical) {
    // Physical pixels are those of the window that holds the web view.
    std::optional<std::string> window;
    for (const platform::WebviewInfo& view : shell.webviews()) {
      if (view.label == *label) window = view.window;
    }
    if (!window) return std::unexpected("webview not found: " + *label);
    auto factor = shell.scale_factor(*window);
    if (!factor) return std::unexpected(factor.error());
    scale = *factor;
  }
  return done(shell.set_webview_size(*label, to_logical(*size, scale)));
}

Answer reparent(Call& call) {
  auto label = target_webview(call);
  if (!label) return std::unexpected(label.error());
  auto window = call.arg<std::string>("window");
  if (!window) return std::unexpected(window.error());
  return done(call.services.shell.reparent_webview(*label, *window));
}

using S = platform::Shell;

constexpr std::array kCommands = {
    Command{"plugin:webview|create_webview", Runs::inline_call, create_webview},
    Command{"plugin:webview|create_webview_window", Runs::inline_call, create_webview_window},
    Command{"plugin:webview|get_all_webviews", Runs::inline_call, get_all_webviews},
    Command{"plugin:webview|internal_toggle_devtools", Runs::inline_call, act<&S::toggle_devtools>},
    Command{"plugin:webview|reparent", Runs::inline_call, reparent},
    Command{"plugin:webview|set_webview_size", Runs::inline_call, set_webview_size},
    Command{"plugin:webview|webview_close", Runs::inline_call, act<&S::close_webview>},
    Command{"plugin:webview|webview_position", Runs::inline_call,
            query<platform::PhysicalPosition, &S::webview_position>},
    Command{"plugin:webview|webview_size", Runs::inline_call,
            query<platform::PhysicalSize, &S::webview_size>},
};

}  // namespace

std::span<const Command> webview_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
