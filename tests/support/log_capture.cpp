#include "support/log_capture.hpp"

#include <mutex>
#include <stdexcept>

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "core/log_spdlog.hpp"

namespace velqo::test {
namespace {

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
    std::string name(level.data(), level.size());
    if (name == "warning") name = "warn";
    m_lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), std::move(name),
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

}  // namespace

struct LogCapture::State {
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::vector<Saved> saved;
};

LogCapture::LogCapture(std::initializer_list<std::string_view> targets, std::string_view from)
    : m_state(std::make_unique<State>()) {
  const spdlog::level::level_enum level = spdlog::level::from_str(std::string(from));
  if (level == spdlog::level::off && from != "off")
    throw std::invalid_argument("no log level " + std::string(from));
  for (std::string_view target : targets) {
    spdlog::logger& logger = core::log::spdlog_logger(target);
    m_state->saved.push_back({&logger, logger.level()});
    logger.sinks().push_back(m_state->sink);
    logger.set_level(level);
  }
}

LogCapture::~LogCapture() {
  for (const Saved& s : m_state->saved) {
    s.logger->set_level(s.level);
    std::erase(s.logger->sinks(), m_state->sink);
  }
}

std::vector<LogLine> LogCapture::all() const {
  return m_state->sink->lines();
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (const LogLine& line : all()) out.push_back(line.level + ": " + line.text);
  return out;
}

std::vector<std::string> LogCapture::texts(std::string_view level) const {
  std::vector<std::string> out;
  for (const LogLine& line : all())
    if (line.level == level) out.push_back(line.text);
  return out;
}

std::vector<std::string> LogCapture::texts(std::string_view target, std::string_view level) const {
  std::vector<std::string> out;
  for (const LogLine& line : all())
    if (line.target == target && line.level == level) out.push_back(line.text);
  return out;
}

void LogCapture::clear() {
  m_state->sink->clear();
}

}  // namespace velqo::test
