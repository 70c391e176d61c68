// The values that the window, webview and positioner commands share: sizes and positions as
// the page sends and receives them, monitors, the target of a call, and window definitions.
//
// Answers are in physical pixels: {"x", "y"}, {"width", "height"}, and monitors as {"name",
// "size", "position", "scaleFactor", "workArea": {"position", "size"}}. A size or position that
// the page sends names its units: {"type": "Logical" | "Physical", "width", "height"} (or "x",
// "y"); without "type" it is logical.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_write.hpp"
#include "platform/shell.hpp"
#include "plugins/plugin.hpp"

namespace velqo::plugins {

enum class Units : std::uint8_t { logical, physical };

struct SizeValue {
  Units units = Units::logical;
  double width = 0;
  double height = 0;
};

struct PositionValue {
  Units units = Units::logical;
  double x = 0;
  double y = 0;
};

// The logical value for a window of this scale factor.
[[nodiscard]] platform::LogicalSize to_logical(const SizeValue& size, double scale_factor);
[[nodiscard]] platform::LogicalPosition to_logical(const PositionValue& position,
                                                   double scale_factor);

void write(core::json::Writer& out, platform::PhysicalPosition position);
void write(core::json::Writer& out, platform::PhysicalSize size);
void write(core::json::Writer& out, const platform::Monitor& monitor);
[[nodiscard]] std::string to_json(platform::PhysicalPosition position);
[[nodiscard]] std::string to_json(platform::PhysicalSize size);
// A monitor, or null.
[[nodiscard]] std::string to_json(const std::optional<platform::Monitor>& monitor);
[[nodiscard]] std::string to_json(const std::vector<platform::Monitor>& monitors);
[[nodiscard]] std::string to_json(const std::vector<std::string>& texts);

// The window a call is about: its `label` argument, else the calling window.
[[nodiscard]] Result<std::string> target_window(const Call& call);
// The web view a call is about: its `label` argument, else the calling web view.
[[nodiscard]] Result<std::string> target_webview(const Call& call);
// The same as a row's argument.
using TargetWindow = Read<target_window>;
using TargetWebview = Read<target_webview>;

// A window definition as a page sends it: the keys of the window record, each missing one
// taking its default. `url` is one of the program's own pages (a path) or an http(s) URL.
[[nodiscard]] std::expected<platform::WindowSettings, std::string> read_window_definition(
    const core::json::Value& value);

}  // namespace velqo::plugins

namespace velqo::core::json {

template <>
struct Decoder<plugins::SizeValue> {
  static std::string expecting() { return "a size {type?, width, height}"; }
  static ReadResult<plugins::SizeValue> read(const Value& v);
};

template <>
struct Decoder<plugins::PositionValue> {
  static std::string expecting() { return "a position {type?, x, y}"; }
  static ReadResult<plugins::PositionValue> read(const Value& v);
};

}  // namespace velqo::core::json
