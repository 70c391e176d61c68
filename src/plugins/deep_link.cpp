// "plugin:deep-link|get_current": the links ("velqo:..." and the other schemes of the plugin's
// settings) that the program was started with.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/url.hpp"
#include "core/json_write.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "desktop": {"schemes": [...]}, or a list of such objects.
std::vector<std::string> schemes(const nlohmann::json* settings) {
  std::vector<std::string> found;
  if (settings == nullptr || !settings->is_object()) return found;
  const auto desktop = settings->find("desktop");
  if (desktop == settings->end()) return found;
  const nlohmann::json entries = desktop->is_array() ? *desktop : nlohmann::json::array({*desktop});
  for (const nlohmann::json& entry : entries) {
    if (!entry.is_object()) continue;
    const auto list = entry.find("schemes");
    if (list == entry.end() || !list->is_array()) continue;
    for (const nlohmann::json& scheme : *list) {
      if (scheme.is_string()) found.push_back(lower(scheme.get<std::string>()));
    }
  }
  return found;
}

Answer get_current(Call& call) {
  const Services& services = call.services;
  const std::vector<std::string> known = schemes(services.context.config.plugins.find("deep-link"));
  std::vector<std::string> links;
  for (std::size_t i = 1; i < services.args.size(); ++i) {
    const auto url = config::Url::parse(services.args[i]);
    if (url && std::ranges::find(known, url->scheme()) != known.end()) links.push_back(url->href());
  }
  if (links.empty()) return null_answer();
  core::json::Writer out;
  out.value(links);
  return std::move(out).take();
}

constexpr Command kCommands[] = {
    {"plugin:deep-link|get_current", Runs::inline_call, get_current},
};

}  // namespace

std::span<const Command> deep_link_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
