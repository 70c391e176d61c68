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

Answer done(const Result<void>& result) {
  VELQO_TRY(result);
  return null_answer();
}

// The `options` argument, a window definition.
Result<platform::WindowSettings> definition(const Call& call) {
  const auto options = VELQO_TRY(call.arg<core::json::Value>("options"));
  auto settings = read_window_definition(options);
  if (!settings)
    return std::unexpected(platform::argument_error(call.key(), "options", settings.error()));
  return settings;
}
using Definition = Read<definition>;

Answer create_webview_window(Call& call, platform::WindowSettings settings) {
  return done(call.services.shell.create_window(settings));
}

Answer create_webview(Call& call, std::string window, platform::WindowSettings settings) {
  return done(call.services.shell.add_webview(window, settings));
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

template <class T, Result<T> (platform::Webviews::*Query)(std::string_view)>
Answer query(Call& call, std::string label) {
  return to_json(VELQO_TRY((call.services.shell.*Query)(label)));
}

template <Result<void> (platform::Webviews::*Action)(std::string_view)>
Answer act(Call& call, std::string label) {
  return done((call.services.shell.*Action)(label));
}

Answer set_webview_size(Call& call, std::string label, SizeValue size) {
  platform::Shell& shell = call.services.shell;
  double scale = 1;
  if (size.units == Units::physical) {
    // Physical pixels are those of the window that holds the web view.
    std::optional<std::string> window;
    for (const platform::WebviewInfo& view : shell.webviews()) {
      if (view.label == label) window = view.window;
    }
    if (!window) return std::unexpected("webview not found: " + label);
    scale = VELQO_TRY(shell.scale_factor(*window));
  }
  return done(shell.set_webview_size(label, to_logical(size, scale)));
}

Answer reparent(Call& call, std::string label, std::string window) {
  return done(call.services.shell.reparent_webview(label, window));
}

using S = platform::Shell;

constexpr std::array kCommands = {
    Command{"plugin:webview|create_webview", Runs::inline_call,
            &bind<create_webview, Arg<"windowLabel", std::string>, Definition>},
    Command{"plugin:webview|create_webview_window", Runs::inline_call,
            &bind<create_webview_window, Definition>},
    Command{"plugin:webview|get_all_webviews", Runs::inline_call, get_all_webviews},
    Command{"plugin:webview|internal_toggle_devtools", Runs::inline_call,
            &bind<act<&S::toggle_devtools>, TargetWebview>},
    Command{"plugin:webview|reparent", Runs::inline_call,
            &bind<reparent, TargetWebview, Arg<"window", std::string>>},
    Command{"plugin:webview|set_webview_size", Runs::inline_call,
            &bind<set_webview_size, TargetWebview, Arg<"value", SizeValue>>},
    Command{"plugin:webview|webview_close", Runs::inline_call,
            &bind<act<&S::close_webview>, TargetWebview>},
    Command{"plugin:webview|webview_position", Runs::inline_call,
            &bind<query<platform::PhysicalPosition, &S::webview_position>, TargetWebview>},
    Command{"plugin:webview|webview_size", Runs::inline_call,
            &bind<query<platform::PhysicalSize, &S::webview_size>, TargetWebview>},
};

}  // namespace

std::span<const Command> webview_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
