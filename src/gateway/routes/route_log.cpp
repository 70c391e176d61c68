#include "gateway/routes/route_log.hpp"

#include "core/log.hpp"

namespace velqo::gateway::routes {

RouteLog::RouteLog(std::string_view target, llm::Redactor redactor)
    : m_logger(&core::log::logger(target)), m_redactor(std::move(redactor)) {}

void RouteLog::info(std::string line) const {
  if (!m_logger->should_log(core::log::Level::info)) return;
  m_logger->info("{}", m_redactor.text(std::move(line)));
}

void RouteLog::error(std::string line) const {
  m_logger->error("{}", m_redactor.text(std::move(line)));
}

}  // namespace velqo::gateway::routes
