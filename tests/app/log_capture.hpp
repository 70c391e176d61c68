// Records what one log target writes at Info and above while it lives (the program's level
// drops those records, so tests raise it for the target and put it back afterwards).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "core/log.hpp"

namespace velqo::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view target = "app")
      : m_logger(core::log::logger(target)),
        m_level(m_logger.level()),
        m_sink(std::make_shared<Sink>()) {
    m_logger.sinks().push_back(m_sink);
    m_logger.set_level(spdlog::level::info);
  }
  ~LogCapture() {
    m_logger.set_level(m_level);
    auto& sinks = m_logger.sinks();
    std::erase(sinks, m_sink);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "info: text", "warn: text", "error: text" in the order written.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(m_sink->records_mutex);
    return m_sink->records;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex records_mutex;
    std::vector<std::string> records;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string line(spdlog::level::to_string_view(msg.level).data(),
                       spdlog::level::to_string_view(msg.level).size());
      if (line == "warning") line = "warn";
      line += ": ";
      line.append(msg.payload.data(), msg.payload.size());
      std::lock_guard lock(records_mutex);
      records.push_back(std::move(line));
    }
    void flush_() override {}
  };

  spdlog::logger& m_logger;
  spdlog::level::level_enum m_level;
  std::shared_ptr<Sink> m_sink;
};

}  // namespace velqo::test
