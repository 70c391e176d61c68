// "plugin:log|log": a page's log record, written through the program's log targets. The logging
// level is Error, so only the page's error records reach standard output and the log file.
#include <spdlog/logger.h>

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
std::optional<spdlog::level::level_enum> level_of(std::uint8_t level) {
  switch (level) {
    case 1:
      return spdlog::level::trace;
    case 2:
      return spdlog::level::debug;
    case 3:
      return spdlog::level::info;
    case 4:
      return spdlog::level::warn;
    case 5:
      return spdlog::level::err;
    default:
      return std::nullopt;
  }
}

Answer log(Call& call) {
  auto level = call.arg<std::uint8_t>("level");
  if (!level) return std::unexpected(level.error());
  auto message = call.arg<std::string>("message");
  if (!message) return std::unexpected(message.error());
  auto location = call.arg<std::optional<std::string>>("location");
  if (!location) return std::unexpected(location.error());
  auto file = call.arg<std::optional<std::string>>("file");
  if (!file) return std::unexpected(file.error());
  auto line = call.arg<std::optional<std::uint32_t>>("line");
  if (!line) return std::unexpected(line.error());
  auto key_values = call.arg<std::optional<std::map<std::string, std::string>>>("keyValues");
  if (!key_values) return std::unexpected(key_values.error());

  const auto spd_level = level_of(*level);
  if (!spd_level) return std::unexpected("invalid log level " + std::to_string(*level));

  // One target for every page record (a logger per location would grow without bound); the
  // location leads the text.
  std::string text = *location ? **location + ": " + *message : *std::move(message);
  if (*key_values) {
    for (const auto& [key, value] : **key_values) text += " " + key + "=" + value;
  }
  if (*file) {
    text += " (" + **file;
    if (*line) text += ":" + std::to_string(**line);
    text += ")";
  }
  core::log::logger("webview").log(*spd_level, "{}", text);
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:log|log", Runs::inline_call, log},
};

}  // namespace

std::span<const Command> log_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
