#include "config/plugin_settings.hpp"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "config/origins.hpp"
#include "core/log.hpp"

namespace velqo::config {

PluginSettings::PluginSettings() = default;
PluginSettings::PluginSettings(const PluginSettings&) = default;
PluginSettings::PluginSettings(PluginSettings&&) noexcept = default;
PluginSettings& PluginSettings::operator=(const PluginSettings&) = default;
PluginSettings& PluginSettings::operator=(PluginSettings&&) noexcept = default;
PluginSettings::~PluginSettings() = default;

bool operator==(const PluginSettings& a, const PluginSettings& b) {
  return a.m_entries == b.m_entries;
}

namespace {

// The value of a development override, or nothing (release builds, unset or empty).
const char* dev_override(std::string_view variable) {
  if (!development_build()) return nullptr;
  const char* value = std::getenv(std::string(variable).c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::string update_endpoint() {
  if (const char* value = dev_override(dev_update_endpoint_variable)) {
    const std::string_view url(value);
    if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
    core::log::logger("app").error("{} is not an http(s) URL, ignored: {}",
                                   dev_update_endpoint_variable, url);
  }
  return std::string(build::update_endpoint);
}

std::string update_pubkey() {
  if (const char* value = dev_override(dev_update_pubkey_variable)) return value;
  return std::string(build::update_pubkey);
}

void PluginSettings::add(std::string name, nlohmann::json value) {
  m_entries.emplace_back(std::move(name), std::move(value));
}

const nlohmann::json* PluginSettings::find(std::string_view name) const {
  auto it = std::ranges::find(m_entries, name,
                              [](const auto& entry) -> std::string_view { return entry.first; });
  return it == m_entries.end() ? nullptr : &it->second;
}

PluginSettings plugin_settings(std::string_view hosted_host) {
  using nlohmann::json;
  PluginSettings settings;
  settings.add("shell", json{{"open", true}});
  settings.add("deep-link", json{
                                {"desktop", {{"schemes", json::array({std::string(own_scheme)})}}},
                                {"mobile", json::array({{{"host", std::string(hosted_host)}}})},
                            });
  // The updater fetches the description at the endpoint and installs only what the key signed.
  settings.add("updater",
               json{{"endpoints", json::array({update_endpoint()})}, {"pubkey", update_pubkey()}});
  json args = json::array();
  for (unsigned index = 1; index <= 4; ++index) {
    args.push_back(
        {{"index", index}, {"name", "file" + std::to_string(index)}, {"takesValue", true}});
  }
  settings.add("cli", json{{"args", std::move(args)}, {"description", "Velqo CLI"}});
  return settings;
}

}  // namespace velqo::config
