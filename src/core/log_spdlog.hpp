// The spdlog logger behind a log target, for the code that configures outputs (tests that
// capture records); everything else logs through core/log.hpp.
#pragma once

#include <string_view>

#include <spdlog/logger.h>

namespace velqo::core::log {

// Created on first use, like logger(target), and valid for the whole life of the process.
[[nodiscard]] spdlog::logger& spdlog_logger(std::string_view target);

}  // namespace velqo::core::log
