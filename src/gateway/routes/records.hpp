// The request bodies of the model-list, connectivity, AI-command and copilot routes. They are
// read by the same rules as the chat request: members by exact key, others skipped, a key given
// twice refuses the body, and the array form holds the members in declaration order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"

namespace velqo::gateway::routes {

// Body of POST /api/models/connectivity/check/ and POST /api/models/list/.
struct ConnectivityCheckRequest {
  std::string provider;  // the only member that is logged
  std::string api_key;
  std::string base_url;
  std::optional<std::string> model;
};

// Body of POST /api/ai/command/.
struct CommandRequest {
  std::string api_key;
  std::string base_url;
  std::string model;
  std::string provider;
  std::vector<core::json::Value> messages;  // passed on unchanged
  std::optional<std::string> system;
};

// Body of POST /api/ai/copilot/.
struct CopilotRequest {
  std::string api_key;
  std::string base_url;
  std::string model;
  std::string provider;
  std::string prompt;
  std::optional<std::string> system;
};

}  // namespace velqo::gateway::routes

namespace velqo::core::json {

template <>
struct Record<gateway::routes::ConnectivityCheckRequest> {
  using T = gateway::routes::ConnectivityCheckRequest;
  static constexpr std::string_view name = "ConnectivityCheckRequest";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("provider", &T::provider), field("api_key", &T::api_key),
                      field("base_url", &T::base_url), field("model", &T::model));
};

template <>
struct Record<gateway::routes::CommandRequest> {
  using T = gateway::routes::CommandRequest;
  static constexpr std::string_view name = "CommandRequest";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("api_key", &T::api_key), field("base_url", &T::base_url),
                      field("model", &T::model), field("provider", &T::provider),
                      field("messages", &T::messages), field("system", &T::system));
};

template <>
struct Record<gateway::routes::CopilotRequest> {
  using T = gateway::routes::CopilotRequest;
  static constexpr std::string_view name = "CopilotRequest";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(
      field("api_key", &T::api_key), field("base_url", &T::base_url), field("model", &T::model),
      field("provider", &T::provider), field("prompt", &T::prompt), field("system", &T::system));
};

}  // namespace velqo::core::json
