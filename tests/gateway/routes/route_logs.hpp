// Collects the log lines of the model routes and of the provider client, every level, for the
// length of a test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "core/log.hpp"

namespace velqo::test {

struct LogLine {
  std::string target;
  std::string level;  // "info", "error", ...
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

class RouteLogs {
 public:
  static constexpr std::string_view targets[] = {"app::server::chat", "app::server::ai",
                                                 "app::server::model", "app::llm::openai_api"};

  RouteLogs() {
    for (std::string_view target : targets) {
      spdlog::logger& logger = core::log::logger(target);
      m_saved.push_back({&logger, logger.level()});
      logger.sinks().push_back(m_sink);
      logger.set_level(spdlog::level::trace);
    }
  }
  ~RouteLogs() {
    for (const Saved& s : m_saved) {
      s.logger->set_level(s.level);
      std::erase(s.logger->sinks(), m_sink);
    }
  }
  RouteLogs(const RouteLogs&) = delete;
  RouteLogs& operator=(const RouteLogs&) = delete;

  [[nodiscard]] std::vector<LogLine> all() const { return m_sink->lines(); }

  // The texts of one target at one level, in order.
  [[nodiscard]] std::vector<std::string> texts(std::string_view target,
                                               std::string_view level) const {
    std::vector<std::string> out;
    for (const LogLine& line : all())
      if (line.target == target && line.level == level) out.push_back(line.text);
    return out;
  }

  void clear() { m_sink->clear(); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<LogLine> lines() {
      std::lock_guard lock(mutex_);
      return m_lines;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      m_lines.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const auto level = spdlog::level::to_string_view(msg.level);
      m_lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()),
                         std::string(level.data(), level.size()),
                         std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<LogLine> m_lines;
  };

  struct Saved {
    spdlog::logger* logger;
    spdlog::level::level_enum level;
  };

  std::shared_ptr<Sink> m_sink = std::make_shared<Sink>();
  std::vector<Saved> m_saved;
};

}  // namespace velqo::test
