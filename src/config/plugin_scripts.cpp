#include "config/plugin_scripts.hpp"

#include "plugin_scripts_source.inc"

namespace velqo::config {

std::span<const std::string_view> plugin_scripts() {
  static_assert(plugin_script_sources.size() == 17);
  return plugin_script_sources;
}

}  // namespace velqo::config
