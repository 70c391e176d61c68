#include "gateway/llm/client_log.hpp"

#include "core/log.hpp"

namespace velqo::gateway::llm {

namespace {

core::log::Logger& target() {
  static core::log::Logger& logger = core::log::logger("app::llm::openai_api");
  return logger;
}

}  // namespace

bool ClientLog::info_enabled() const {
  return target().should_log(core::log::Level::info);
}

void ClientLog::info(std::string line) const {
  if (!info_enabled()) return;
  target().info("{}", m_redactor.text(std::move(line)));
}

void ClientLog::error(std::string line) const {
  target().error("{}", m_redactor.text(std::move(line)));
}

}  // namespace velqo::gateway::llm
