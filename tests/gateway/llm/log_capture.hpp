// Collects the provider client's log lines (every level) for the length of a test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "core/log.hpp"

namespace velqo::gateway::llm::test {

class LogCapture {
 public:
  LogCapture() : m_logger(core::log::logger("app::llm::openai_api")) {
    m_level = m_logger.level();
    m_logger.sinks().push_back(m_sink);
    m_logger.set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    m_logger.set_level(m_level);
    std::erase(m_logger.sinks(), m_sink);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line, as "info <text>" or "error <text>".
  [[nodiscard]] std::vector<std::string> lines() const { return m_sink->lines(); }
  [[nodiscard]] std::vector<std::string> errors() const { return with_level("error "); }
  [[nodiscard]] std::vector<std::string> infos() const { return with_level("info "); }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> lines() {
      std::lock_guard lock(mutex_);
      return m_lines;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const auto level = spdlog::level::to_string_view(msg.level);
      m_lines.push_back(std::string(level.data(), level.size()) + " " +
                        std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

   private:
    std::vector<std::string> m_lines;
  };

  [[nodiscard]] std::vector<std::string> with_level(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines())
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    return out;
  }

  spdlog::logger& m_logger;
  std::shared_ptr<Sink> m_sink = std::make_shared<Sink>();
  spdlog::level::level_enum m_level;
};

}  // namespace velqo::gateway::llm::test
