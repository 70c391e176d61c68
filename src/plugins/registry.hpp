// Selects the body of an admitted plugin call by its key and runs it where the command says,
// answering the call exactly once.
#pragma once

#include <string_view>
#include <vector>

#include "plugins/plugin.hpp"

namespace velqo::plugins {

class Registry {
 public:
  // Every plugin's commands; `services` must outlive the registry.
  explicit Registry(Services& services);

  // The shell's plugin handler: false (the call untouched) for a key that no plugin serves.
  bool dispatch(platform::PluginInvocation&& invocation);

  [[nodiscard]] const Command* find(std::string_view key) const;

 private:
  Services& m_services;
  std::vector<const Command*> m_sorted;  // by key
};

}  // namespace velqo::plugins
