#include "config/plugin_settings.hpp"

#include <algorithm>

#include "config/origins.hpp"

namespace velqo::config {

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
  json args = json::array();
  for (unsigned index = 1; index <= 4; ++index) {
    args.push_back(
        {{"index", index}, {"name", "file" + std::to_string(index)}, {"takesValue", true}});
  }
  settings.add("cli", json{{"args", std::move(args)}, {"description", "Velqo CLI"}});
  return settings;
}

}  // namespace velqo::config
