// The plugin commands of the window shell ("plugin:<plugin>|<command>"): what a command body
// gets, and how a plugin lists its commands. The shell has checked the grant before a call gets
// here; the bodies apply the scopes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "config/app_context.hpp"
#include "core/guarded.hpp"
#include "platform/arguments.hpp"
#include "platform/command_row.hpp"
#include "platform/ipc.hpp"
#include "platform/shell.hpp"
#include "plugins/resources.hpp"

namespace velqo::core {
class Runtime;
}
namespace velqo::platform {
class Autostart;
class DeepLink;
class Desktop;
}  // namespace velqo::platform

namespace velqo::plugins {

using core::Answer;
using core::Result;
using platform::Arg;
using platform::bind;
using platform::Read;
using platform::Runs;

// What the plugin bodies use of the program. One instance for the life of the shell; every
// member may be used from any thread.
struct Services {
  Services(platform::Shell& shell_, const config::AppContext& context_, core::Runtime& runtime_)
      : shell(shell_), context(context_), runtime(runtime_) {}
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  platform::Shell& shell;
  const config::AppContext& context;
  core::Runtime& runtime;
  // Dialogs, clipboard and notifications (GTK, or a test's double); null when there are none.
  platform::Desktop* desktop = nullptr;
  platform::Autostart* autostart = nullptr;
  platform::DeepLink* deep_link = nullptr;
  // The program's executable, and the arguments it was started with.
  std::filesystem::path executable{};
  std::vector<std::string> args{};
  // Objects that the pages hold by id (open files, images, requests, updates).
  ResourceTable resources{};

  // The one instance of a plugin's own state, made on first use.
  template <class T>
  T& state() {
    auto states = m_states.lock();
    auto& slot = (*states)[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *std::static_pointer_cast<T>(slot);
  }

 private:
  core::Guarded<std::unordered_map<std::type_index, std::shared_ptr<void>>> m_states;
};

// One admitted call as a body sees it.
struct Call {
  Services& services;
  platform::PluginInvocation& invocation;
  // The command scope of the admitting grant (the http commands have one), or null.
  const config::UrlScope* scope = nullptr;

  [[nodiscard]] const std::string& key() const { return invocation.call.command; }
  // The label of the calling window ("" when none).
  [[nodiscard]] const std::string& window() const;
  [[nodiscard]] const platform::Payload& payload() const { return invocation.call.payload; }

  // Reads one argument, with the common rejection text.
  template <class T>
  [[nodiscard]] Result<T> arg(std::string_view key) const {
    return platform::read_argument<T>(invocation.call, key);
  }

  // For a body that answers later (a dialog, a streamed body): takes the resolver; whatever the
  // body then returns is dropped.
  [[nodiscard]] platform::Resolver defer() { return std::move(invocation.call.resolver); }
};

using Body = Answer (*)(Call&);

struct Command {
  std::string_view key;  // the whole key, "plugin:<plugin>|<command>"
  Runs runs;
  Body body;
};

// Answers built from plain values.
[[nodiscard]] std::string json_text(std::string_view text);  // a JSON string
[[nodiscard]] inline std::string null_answer() {
  return "null";
}

}  // namespace velqo::plugins
