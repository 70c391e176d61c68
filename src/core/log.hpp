// Log targets. Every module logs through the logger of its target ("app", "app::mcp", ...).
// A line is formatted with fmt where it is written and handed to one writer (log.cpp), which
// passes it to the target's spdlog logger; spdlog itself stays out of this header (its templates
// compile once, in log.cpp) and is reached through core/log_spdlog.hpp by code that configures
// its outputs. All loggers share the same two outputs, in this order: standard output and the file
// log_dir()/Velqo.log. The level is Error: info and warning records reach neither. Times are
// UTC. The file never grows past max_file_size: a larger file found at init() is deleted, and a
// record that would take it past the limit starts it afresh; no older files are kept.
//
// Until init() runs (and in tests that never call it) the loggers write Error records to
// standard output only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include <fmt/core.h>

#include "core/error.hpp"

namespace spdlog {
class logger;
}

namespace velqo::core::log {

inline constexpr std::size_t max_file_size = 40'000;

// The modules' targets; any other name passed to logger() gets a logger of its own too.
inline constexpr std::array<std::string_view, 14> targets = {
    "app",
    "app::uri",
    "app::uri::cache",
    "app::server::chat",
    "app::server::ai",
    "app::server::model",
    "app::server::cache",
    "app::llm::openai_api",
    "app::mcp",
    "app::commands::mcp",
    "app::commands::node",
    "app::commands::fs_utils",
    "app::commands::downloads",
    "app::commands::universal_database_manager",
};

// Attaches standard output and the log file (creating log_dir() when missing). Calling it again
// reopens the file at the folder the environment names now. When the file cannot be opened the
// loggers keep writing to standard output and the error says why.
[[nodiscard]] std::expected<void, Error> init();

// log_dir() / (product name + ".log").
[[nodiscard]] std::filesystem::path file_path();

enum class Level : std::uint8_t { trace, debug, info, warn, error };

// The logger of one target. A record below the level is neither formatted nor written.
class Logger {
 public:
  explicit Logger(spdlog::logger& target) : m_target(&target) {}

  [[nodiscard]] bool should_log(Level level) const;

  template <class... Args>
  void log(Level level, fmt::format_string<Args...> text, Args&&... args) const {
    write(level, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void trace(fmt::format_string<Args...> text, Args&&... args) const {
    write(Level::trace, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void debug(fmt::format_string<Args...> text, Args&&... args) const {
    write(Level::debug, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void info(fmt::format_string<Args...> text, Args&&... args) const {
    write(Level::info, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void warn(fmt::format_string<Args...> text, Args&&... args) const {
    write(Level::warn, text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void error(fmt::format_string<Args...> text, Args&&... args) const {
    write(Level::error, text, fmt::make_format_args(args...));
  }

 private:
  void write(Level level, fmt::string_view text, fmt::format_args args) const;

  spdlog::logger* m_target;
};

// The logger of a target, created on first use. The reference stays valid for the whole life of
// the process; it is safe to use from any thread.
[[nodiscard]] Logger& logger(std::string_view target);

}  // namespace velqo::core::log
