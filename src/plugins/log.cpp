// "plugin:log|log": a page's log record, written through the program's log targets. The logging
// level is Error, so only the page's error records reach standard output and the log file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json_write.hpp"
#include "core/log.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

// The page's levels: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
std::optional<core::log::Level> level_of(std::uint8_t level) {
  switch (level) {
    case 1:
      return core::log::Level::trace;
    case 2:
      return core::log::Level::debug;
    case 3:
      return core::log::Level::info;
    case 4:
      return core::log::Level::warn;
    case 5:
      return core::log::Level::error;
    default:
      return std::nullopt;
  }
}

using KeyValues = std::map<std::string, std::string>;

Answer log(Call&, std::uint8_t level, std::string message, std::optional<std::string> location,
           std::optional<std::string> file, std::optional<std::uint32_t> line,
           std::optional<KeyValues> key_values) {
  const auto log_level = level_of(level);
  if (!log_level) return std::unexpected("invalid log level " + std::to_string(level));

  // One target for every page record (a logger per location would grow without bound); the
  // location leads the text.
  std::string text = location ? *location + ": " + message : std::move(message);
  if (key_values) {
    for (const auto& [key, value] : *key_values) text += " " + key + "=" + value;
  }
  if (file) {
    text += " (" + *file;
    if (line) text += ":" + std::to_string(*line);
    text += ")";
  }
  core::log::logger("webview").log(*log_level, "{}", text);
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:log|log", Runs::inline_call,
     &bind<log, Arg<"level", std::uint8_t>, Arg<"message", std::string>,
           Arg<"location", std::optional<std::string>>, Arg<"file", std::optional<std::string>>,
           Arg<"line", std::optional<std::uint32_t>>, Arg<"keyValues", std::optional<KeyValues>>>},
};

}  // namespace

std::span<const Command> log_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
