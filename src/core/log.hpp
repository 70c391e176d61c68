// Log targets. Every module logs through the spdlog logger of its target ("app", "app::mcp",
// ...). All loggers share the same two outputs, in this order: standard output and the file
// log_dir()/Velqo.log. The level is Error: info and warning records reach neither. Times are
// UTC. The file never grows past max_file_size: a larger file found at init() is deleted, and a
// record that would take it past the limit starts it afresh; no older files are kept.
//
// Until init() runs (and in tests that never call it) the loggers write Error records to
// standard output only.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include <spdlog/logger.h>

#include "core/error.hpp"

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

// The logger of a target, created on first use. The reference stays valid for the whole life of
// the process; it is safe to use from any thread.
[[nodiscard]] spdlog::logger& logger(std::string_view target);

}  // namespace velqo::core::log
