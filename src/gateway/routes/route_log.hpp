// Log lines of the model routes, each under its module's target. Whatever a line quotes from
// the page (a provider label, a user id), the request's key is taken out of it first.
#pragma once

#include <string>
#include <string_view>

#include "gateway/llm/redactor.hpp"

namespace velqo::core::log {
class Logger;
}

namespace velqo::gateway::routes {

inline constexpr std::string_view chat_target = "app::server::chat";
inline constexpr std::string_view ai_target = "app::server::ai";
inline constexpr std::string_view model_target = "app::server::model";

class RouteLog {
 public:
  RouteLog(std::string_view target, llm::Redactor redactor);

  void info(std::string line) const;
  void error(std::string line) const;

 private:
  core::log::Logger* m_logger;
  llm::Redactor m_redactor;
};

}  // namespace velqo::gateway::routes
