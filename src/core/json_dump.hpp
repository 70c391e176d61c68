// Compact text of nlohmann documents, for the few files that build them; kept apart from
// core/json_write.hpp so that the writer's many users do not compile nlohmann.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velqo::core::json {

// Compact text of an nlohmann document, never throwing on invalid UTF-8.
[[nodiscard]] std::string dump(const nlohmann::json& j);
[[nodiscard]] std::string dump(const nlohmann::ordered_json& j);

}  // namespace velqo::core::json
