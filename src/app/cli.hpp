// The command-line plugin: holds the program's declared command-line arguments (positional
// file arguments and their help text). Adding it checks the settings; a malformed declaration
// is an error that stops the start.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_read.hpp"

namespace velqo::app {

struct CliArgument {
  std::string name;
  std::optional<std::uint64_t> index;  // position (1 = first), or absent for an option
  std::optional<bool> takes_value;
  friend bool operator==(const CliArgument&, const CliArgument&) = default;
};

struct CliSettings {
  std::optional<std::string> description;
  std::optional<std::vector<CliArgument>> args;
  friend bool operator==(const CliSettings&, const CliSettings&) = default;
};

class CliPlugin {
 public:
  // From the plugin's settings (nullptr: none, so no arguments are declared). Names must be
  // unique and not empty, and positions unique and numbered 1, 2, ... without a gap.
  [[nodiscard]] static std::expected<CliPlugin, std::string> add(const nlohmann::json* settings);

  [[nodiscard]] const CliSettings& settings() const { return m_settings; }

 private:
  explicit CliPlugin(CliSettings settings) : m_settings(std::move(settings)) {}
  CliSettings m_settings;
};

}  // namespace velqo::app

template <>
struct velqo::core::json::Record<velqo::app::CliArgument> {
  using T = velqo::app::CliArgument;
  static constexpr std::string_view name = "Arg";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("index", &T::index),
                                                 field("takesValue", &T::takes_value));
};

template <>
struct velqo::core::json::Record<velqo::app::CliSettings> {
  using T = velqo::app::CliSettings;
  static constexpr std::string_view name = "CliConfig";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("description", &T::description), field("args", &T::args));
};
