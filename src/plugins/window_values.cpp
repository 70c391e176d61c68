#include "plugins/window_values.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "config/origins.hpp"
#include "config/url.hpp"

namespace velqo::plugins {
namespace {

using core::json::Kind;
using core::json::ReadError;
using core::json::Value;

constexpr std::array<std::string_view, 2> kUnitNames = {"Logical", "Physical"};

std::expected<Units, ReadError> read_units(const Value& object) {
  const Value* type = object.find("type");
  if (type == nullptr || type->is_null()) return Units::logical;
  if (!type->is_string()) return std::unexpected(core::json::invalid_type(*type, "a string"));
  if (type->as_string() == kUnitNames[0]) return Units::logical;
  if (type->as_string() == kUnitNames[1]) return Units::physical;
  return std::unexpected(
      core::json::unknown_variant(type->as_string(), kUnitNames.data(), kUnitNames.size(), *type));
}

std::expected<double, ReadError> read_number(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  if (member == nullptr) return std::unexpected(core::json::missing_field(key, object));
  const double number = VELQO_TRY(core::json::read<double>(*member));
  if (!std::isfinite(number)) return std::unexpected(core::json::invalid_value(*member, "f64"));
  return number;
}

// Two numbers with their units.
template <class T>
core::json::ReadResult<T> read_pair(const Value& v, std::string_view first, std::string_view second,
                                    std::string_view expecting) {
  if (!v.is_object()) return std::unexpected(core::json::invalid_type(v, expecting));
  const Units units = VELQO_TRY(read_units(v));
  const double a = VELQO_TRY(read_number(v, first));
  const double b = VELQO_TRY(read_number(v, second));
  return T{units, a, b};
}

double scaled(double value, Units units, double scale_factor) {
  if (units == Units::logical || !(scale_factor > 0)) return value;
  return value / scale_factor;
}

}  // namespace

platform::LogicalSize to_logical(const SizeValue& size, double scale_factor) {
  return {scaled(size.width, size.units, scale_factor),
          scaled(size.height, size.units, scale_factor)};
}

platform::LogicalPosition to_logical(const PositionValue& position, double scale_factor) {
  return {scaled(position.x, position.units, scale_factor),
          scaled(position.y, position.units, scale_factor)};
}

void write(core::json::Writer& out, platform::PhysicalPosition position) {
  out.begin_object().member("x", position.x).member("y", position.y).end_object();
}

void write(core::json::Writer& out, platform::PhysicalSize size) {
  out.begin_object().member("width", size.width).member("height", size.height).end_object();
}

void write(core::json::Writer& out, const platform::Monitor& monitor) {
  const platform::PhysicalRect area =
      monitor.work_area.value_or(platform::PhysicalRect{monitor.position, monitor.size});
  out.begin_object().member("name", monitor.name);
  out.key("size");
  write(out, monitor.size);
  out.key("position");
  write(out, monitor.position);
  out.member("scaleFactor", monitor.scale_factor);
  out.key("workArea").begin_object().key("position");
  write(out, area.position);
  out.key("size");
  write(out, area.size);
  out.end_object().end_object();
}

std::string to_json(platform::PhysicalPosition position) {
  core::json::Writer out;
  write(out, position);
  return std::move(out).take();
}

std::string to_json(platform::PhysicalSize size) {
  core::json::Writer out;
  write(out, size);
  return std::move(out).take();
}

std::string to_json(const std::optional<platform::Monitor>& monitor) {
  if (!monitor) return null_answer();
  core::json::Writer out;
  write(out, *monitor);
  return std::move(out).take();
}

std::string to_json(const std::vector<platform::Monitor>& monitors) {
  core::json::Writer out;
  out.begin_array();
  for (const platform::Monitor& monitor : monitors) write(out, monitor);
  out.end_array();
  return std::move(out).take();
}

std::string to_json(const std::vector<std::string>& texts) {
  core::json::Writer out;
  out.value(texts);
  return std::move(out).take();
}

Result<std::string> target_window(const Call& call) {
  auto label = VELQO_TRY(call.arg<std::optional<std::string>>("label"));
  if (label) return std::move(*label);
  if (call.window().empty()) return std::unexpected(std::string("no window given"));
  return call.window();
}

Result<std::string> target_webview(const Call& call) {
  auto label = VELQO_TRY(call.arg<std::optional<std::string>>("label"));
  if (label) return std::move(*label);
  const std::string& own = call.invocation.call.webview;
  if (own.empty()) return std::unexpected(std::string("no webview given"));
  return own;
}

// --- Window definitions ---

namespace {

using Setter = std::function<std::optional<ReadError>(const Value&, platform::WindowSettings&)>;

template <class M>
Setter plain(M platform::WindowSettings::*member) {
  return [member](const Value& v, platform::WindowSettings& out) -> std::optional<ReadError> {
    auto read = core::json::read<M>(v);
    if (!read) return std::move(read.error());
    out.*member = std::move(*read);
    return std::nullopt;
  };
}

// Sizes and positions must be finite.
Setter number(double platform::WindowSettings::*member) {
  return [member](const Value& v, platform::WindowSettings& out) -> std::optional<ReadError> {
    auto read = core::json::read<double>(v);
    if (!read) return std::move(read.error());
    if (!std::isfinite(*read)) return core::json::invalid_value(v, "f64");
    out.*member = *read;
    return std::nullopt;
  };
}

Setter optional_number(std::optional<double> platform::WindowSettings::*member) {
  return [member](const Value& v, platform::WindowSettings& out) -> std::optional<ReadError> {
    if (v.is_null()) {
      out.*member = std::nullopt;
      return std::nullopt;
    }
    auto read = core::json::read<double>(v);
    if (!read) return std::move(read.error());
    if (!std::isfinite(*read)) return core::json::invalid_value(v, "f64");
    out.*member = *read;
    return std::nullopt;
  };
}

// One of a few names (or, for the title-bar style, its number).
template <class E, std::size_t N>
std::expected<E, ReadError> by_name(const Value& v,
                                    const std::array<std::pair<std::string_view, E>, N>& names) {
  std::array<std::string_view, N> texts{};
  for (std::size_t i = 0; i < N; ++i) texts[i] = names[i].first;
  if (v.kind() == Kind::unsigned_int && v.as_unsigned() < N) return names[v.as_unsigned()].second;
  if (!v.is_string()) return std::unexpected(core::json::invalid_type(v, "a string"));
  for (const auto& [text, value] : names) {
    if (text == v.as_string()) return value;
  }
  return std::unexpected(core::json::unknown_variant(v.as_string(), texts.data(), N, v));
}

template <class E, std::size_t N>
Setter named(std::optional<E> platform::WindowSettings::*member,
             std::array<std::pair<std::string_view, E>, N> names) {
  return
      [member, names](const Value& v, platform::WindowSettings& out) -> std::optional<ReadError> {
        if (v.is_null()) {
          out.*member = std::nullopt;
          return std::nullopt;
        }
        auto read = by_name(v, names);
        if (!read) return std::move(read.error());
        out.*member = *read;
        return std::nullopt;
      };
}

std::optional<ReadError> read_page(const Value& v, platform::WindowSettings& out) {
  if (!v.is_string()) return core::json::invalid_type(v, "a string");
  const std::string& text = v.as_string();
  const std::optional<config::Url> url = config::Url::parse(text);
  if (!url) {
    out.url = {platform::PageAddress::Kind::own, text};  // a path among the program's pages
    return std::nullopt;
  }
  if (url->scheme() == "http" || url->scheme() == "https") {
    out.url = {platform::PageAddress::Kind::external, url->href()};
    return std::nullopt;
  }
  if (url->scheme() == config::page_scheme && url->host() == "localhost") {
    out.url = {platform::PageAddress::Kind::own, url->path()};
    return std::nullopt;
  }
  // Anything else (file:, data:, javascript:...) would give the new page powers or contents that
  // no window of the program has.
  return core::json::invalid_value(v, "one of the program's pages or an http(s) URL");
}

std::expected<std::uint8_t, ReadError> channel(const Value& v) {
  return core::json::read<std::uint8_t>(v);
}

// [r, g, b], [r, g, b, a] or "#rrggbb", "#rrggbbaa".
std::optional<ReadError> read_color(const Value& v, platform::WindowSettings& out) {
  constexpr std::string_view expecting = "a colour [r, g, b, a?] or \"#rrggbb[aa]\"";
  if (v.is_null()) {
    out.background_color = std::nullopt;
    return std::nullopt;
  }
  std::array<std::uint8_t, 4> rgba{0, 0, 0, 255};
  if (v.is_string()) {
    const std::string& text = v.as_string();
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#')
      return core::json::invalid_value(v, expecting);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
      const std::string pair = text.substr(i + 1, 2);
      if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
          !std::isxdigit(static_cast<unsigned char>(pair[1])))
        return core::json::invalid_value(v, expecting);
      rgba[i / 2] = static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
    }
  } else if (v.is_array()) {
    auto list = core::json::read<std::vector<Value>>(v);
    if (!list) return std::move(list.error());
    if (list->size() != 3 && list->size() != 4)
      return core::json::invalid_length(list->size(), expecting, v);
    for (std::size_t i = 0; i < list->size(); ++i) {
      auto c = channel((*list)[i]);
      if (!c) return std::move(c.error());
      rgba[i] = *c;
    }
  } else {
    return core::json::invalid_type(v, expecting);
  }
  out.background_color = platform::Color{rgba[0], rgba[1], rgba[2], rgba[3]};
  return std::nullopt;
}

std::optional<ReadError> read_overflow(const Value& v, platform::WindowSettings& out) {
  if (v.is_null()) {
    out.prevent_overflow = std::nullopt;
  } else if (v.is_bool()) {
    out.prevent_overflow = platform::PreventOverflow(v.as_bool());
  } else if (v.is_object()) {
    platform::OverflowMargin margin;
    for (auto [key, member] : {std::pair{"width", &platform::OverflowMargin::width},
                               std::pair{"height", &platform::OverflowMargin::height}}) {
      const Value* field = v.find(key);
      if (field == nullptr) return core::json::missing_field(key, v);
      auto n = core::json::read<std::uint32_t>(*field);
      if (!n) return std::move(n.error());
      margin.*member = *n;
    }
    out.prevent_overflow = platform::PreventOverflow(margin);
  } else {
    return core::json::invalid_type(v, "a boolean or a margin {width, height}");
  }
  return std::nullopt;
}

std::optional<ReadError> read_traffic_light(const Value& v, platform::WindowSettings& out) {
  if (v.is_null()) {
    out.traffic_light_position = std::nullopt;
    return std::nullopt;
  }
  auto position = core::json::read<PositionValue>(v);
  if (!position) return std::move(position.error());
  out.traffic_light_position = platform::LogicalPosition{position->x, position->y};
  return std::nullopt;
}

// Backdrop effects have no meaning here; a well-formed record is kept as given.
std::optional<ReadError> read_effects(const Value& v, platform::WindowSettings& out) {
  if (v.is_null()) {
    out.window_effects = std::nullopt;
    return std::nullopt;
  }
  if (!v.is_object()) return core::json::invalid_type(v, "struct WindowEffects");
  platform::WindowEffects effects;
  if (const Value* list = v.find("effects")) {
    auto names = core::json::read<std::vector<std::string>>(*list);
    if (!names) return std::move(names.error());
    effects.effects = std::move(*names);
  }
  if (const Value* state = v.find("state")) {
    auto text = core::json::read<std::optional<std::string>>(*state);
    if (!text) return std::move(text.error());
    effects.state = std::move(*text);
  }
  if (const Value* radius = v.find("radius")) {
    auto n = core::json::read<std::optional<double>>(*radius);
    if (!n) return std::move(n.error());
    effects.radius = *n;
  }
  out.window_effects = std::move(effects);
  return std::nullopt;
}

const std::vector<std::pair<std::string_view, Setter>>& definition_keys() {
  using W = platform::WindowSettings;
  static const std::vector<std::pair<std::string_view, Setter>> keys = {
      {"label", plain(&W::label)},
      {"create", plain(&W::create)},
      {"url", read_page},
      {"userAgent", plain(&W::user_agent)},
      {"dragDropEnabled", plain(&W::drag_drop_enabled)},
      {"center", plain(&W::center)},
      {"x", optional_number(&W::x)},
      {"y", optional_number(&W::y)},
      {"width", number(&W::width)},
      {"height", number(&W::height)},
      {"minWidth", optional_number(&W::min_width)},
      {"minHeight", optional_number(&W::min_height)},
      {"maxWidth", optional_number(&W::max_width)},
      {"maxHeight", optional_number(&W::max_height)},
      {"preventOverflow", read_overflow},
      {"resizable", plain(&W::resizable)},
      {"maximizable", plain(&W::maximizable)},
      {"minimizable", plain(&W::minimizable)},
      {"closable", plain(&W::closable)},
      {"title", plain(&W::title)},
      {"fullscreen", plain(&W::fullscreen)},
      {"focus", plain(&W::focus)},
      {"focusable", plain(&W::focusable)},
      {"transparent", plain(&W::transparent)},
      {"maximized", plain(&W::maximized)},
      {"visible", plain(&W::visible)},
      {"decorations", plain(&W::decorations)},
      {"alwaysOnBottom", plain(&W::always_on_bottom)},
      {"alwaysOnTop", plain(&W::always_on_top)},
      {"visibleOnAllWorkspaces", plain(&W::visible_on_all_workspaces)},
      {"contentProtected", plain(&W::content_protected)},
      {"skipTaskbar", plain(&W::skip_taskbar)},
      {"windowClassname", plain(&W::window_classname)},
      {"theme",
       named(&W::theme, std::array{std::pair{std::string_view("light"), platform::Theme::light},
                                   std::pair{std::string_view("dark"), platform::Theme::dark}})},
      {"titleBarStyle",
       [](const Value& v, W& out) -> std::
                                      optional<ReadError> {
                                        auto style = by_name(
                                            v, std::array{
                                                   std::pair{std::string_view("visible"),
                                                             platform::TitleBarStyle::visible},
                                                   std::pair{std::string_view("transparent"),
                                                             platform::TitleBarStyle::transparent},
                                                   std::pair{std::string_view("overlay"),
                                                             platform::TitleBarStyle::overlay}});
                                        if (!style) return std::move(style.error());
                                        out.title_bar_style = *style;
                                        return std::nullopt;
                                      }},
      {"trafficLightPosition", read_traffic_light},
      {"hiddenTitle", plain(&W::hidden_title)},
      {"acceptFirstMouse", plain(&W::accept_first_mouse)},
      {"tabbingIdentifier", plain(&W::tabbing_identifier)},
      {"additionalBrowserArgs", plain(&W::additional_browser_args)},
      {"shadow", plain(&W::shadow)},
      {"windowEffects", read_effects},
      {"incognito", plain(&W::incognito)},
      {"parent", plain(&W::parent)},
      {"proxyUrl", plain(&W::proxy_url)},
      {"zoomHotkeysEnabled", plain(&W::zoom_hotkeys_enabled)},
      {"browserExtensionsEnabled", plain(&W::browser_extensions_enabled)},
      {"useHttpsScheme", plain(&W::use_https_scheme)},
      {"devtools", plain(&W::devtools)},
      {"backgroundColor", read_color},
      {"backgroundThrottling",
       named(
           &W::background_throttling,
           std::array{
               std::pair{std::string_view("disabled"), platform::BackgroundThrottling::disabled},
               std::pair{std::string_view("suspend"), platform::BackgroundThrottling::suspend},
               std::pair{std::string_view("throttle"), platform::BackgroundThrottling::throttle}})},
      {"javascriptDisabled", plain(&W::javascript_disabled)},
      {"allowLinkPreview", plain(&W::allow_link_preview)},
      {"disableInputAccessoryView", plain(&W::disable_input_accessory_view)},
  };
  return keys;
}

}  // namespace

std::expected<platform::WindowSettings, std::string> read_window_definition(const Value& value) {
  if (!value.is_object())
    return std::unexpected(core::json::invalid_type(value, "struct WindowConfig").message);
  platform::WindowSettings settings;
  // In the record's order, so that the first fault reported is the same whatever the order of
  // the page's keys. Unknown keys are left alone.
  for (const auto& [key, set] : definition_keys()) {
    const Value* member = value.find(key);
    if (member == nullptr) continue;
    if (auto error = set(*member, settings)) return std::unexpected(std::move(error->message));
  }
  return settings;
}

}  // namespace velqo::plugins

namespace velqo::core::json {

ReadResult<plugins::SizeValue> Decoder<plugins::SizeValue>::read(const Value& v) {
  return plugins::read_pair<plugins::SizeValue>(v, "width", "height", expecting());
}

ReadResult<plugins::PositionValue> Decoder<plugins::PositionValue>::read(const Value& v) {
  return plugins::read_pair<plugins::PositionValue>(v, "x", "y", expecting());
}

}  // namespace velqo::core::json
