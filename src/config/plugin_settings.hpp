// The settings the shell hands to its plugins at start, one value per plugin name. A plugin
// without an entry runs with its own defaults.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velqo::config {

class PluginSettings {
 public:
  // Object keys inside a value are kept sorted (nlohmann::json).
  void add(std::string name, nlohmann::json value);
  // The value stored under `name`, or nullptr.
  [[nodiscard]] const nlohmann::json* find(std::string_view name) const;
  // In the order the entries were added.
  [[nodiscard]] const std::vector<std::pair<std::string, nlohmann::json>>& entries() const {
    return m_entries;
  }

  friend bool operator==(const PluginSettings&, const PluginSettings&) = default;

 private:
  std::vector<std::pair<std::string, nlohmann::json>> m_entries;
};

// "shell", "deep-link" (the mobile entry names `hosted_host`) and "cli".
[[nodiscard]] PluginSettings plugin_settings(std::string_view hosted_host);

}  // namespace velqo::config
