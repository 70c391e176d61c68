// The settings the shell hands to its plugins at start, one value per plugin name. A plugin
// without an entry runs with its own defaults.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velqo::config {

// Its members are defined in plugin_settings.cpp, so that the many files which only pass the
// settings along need nlohmann's declarations alone; code that reads or builds a value includes
// <nlohmann/json.hpp>.
class PluginSettings {
 public:
  PluginSettings();
  PluginSettings(const PluginSettings&);
  PluginSettings(PluginSettings&&) noexcept;
  PluginSettings& operator=(const PluginSettings&);
  PluginSettings& operator=(PluginSettings&&) noexcept;
  ~PluginSettings();

  // Object keys inside a value are kept sorted (nlohmann::json).
  void add(std::string name, nlohmann::json value);
  // The value stored under `name`, or nullptr.
  [[nodiscard]] const nlohmann::json* find(std::string_view name) const;
  // In the order the entries were added.
  [[nodiscard]] const std::vector<std::pair<std::string, nlohmann::json>>& entries() const {
    return m_entries;
  }

  friend bool operator==(const PluginSettings&, const PluginSettings&);

 private:
  std::vector<std::pair<std::string, nlohmann::json>> m_entries;
};

// Development builds only: replace the updater's endpoint and public key at run time (tests
// serve updates of their own, signed with a throwaway key).
inline constexpr std::string_view dev_update_endpoint_variable = "VELQO_DEV_UPDATE_ENDPOINT";
inline constexpr std::string_view dev_update_pubkey_variable = "VELQO_DEV_UPDATE_PUBKEY";

// The URL of the update description: the build setting or, in a development build, the value of
// VELQO_DEV_UPDATE_ENDPOINT when it is an http(s) URL (anything else is ignored and logged).
[[nodiscard]] std::string update_endpoint();
// The updater's minisign public key file as base64: the build setting or, in a development
// build, a non-empty VELQO_DEV_UPDATE_PUBKEY.
[[nodiscard]] std::string update_pubkey();

// "shell", "deep-link" (the mobile entry names `hosted_host`), "updater" and "cli".
[[nodiscard]] PluginSettings plugin_settings(std::string_view hosted_host);

}  // namespace velqo::config
