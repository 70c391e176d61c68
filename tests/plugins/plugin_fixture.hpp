// The plugin commands with the headless window shell: the shell hands each call to the plugin
// registry as the GTK shell does after its grant check, so a test drives a command the way a
// page does and reads the answer the page would get.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/app_context.hpp"
#include "core/json_write.hpp"
#include "core/runtime.hpp"
#include "platform/headless/headless_shell.hpp"
#include "plugins/plugin.hpp"
#include "plugins/registry.hpp"
#include "support/answers.hpp"

namespace velqo::test {

class PluginFixture : public ::testing::Test, protected Answers {
 protected:
  // The page that the calls come from: the embedded loader page.
  static constexpr std::string_view local_page = "velqo-app://localhost/index.html";

  PluginFixture() {
    shell.add_window("main");
    shell.add_window("splashscreen");
    shell.set_invoke_handler([this](platform::Invocation&& call) {
      const std::string window = call.window.value_or("");
      // The scope of the grant that admits the call, as the shell passes it on; the grant check
      // itself is the shell's and has its own tests.
      const auto grant = context.capabilities.check(call.command, window, local_page);
      platform::PluginInvocation invocation{
          .call = std::move(call),
          .page_url = std::string(local_page),
          .scope_id = grant && *grant != nullptr ? (*grant)->scope_id : std::nullopt,
      };
      if (registry.dispatch(std::move(invocation))) return true;
      call = std::move(invocation.call);  // untouched: the shell rejects it
      return false;
    });
  }

  // Runs one command and waits for its answer.
  platform::CallAnswer call(std::string key, std::string_view args_json,
                            std::optional<std::string> window = "main") {
    auto answer = shell.call(std::move(key), args_json, std::move(window));
    return answer_of(answer);
  }

  // Commands still running on the runtime finish before the services they use go away.
  ~PluginFixture() override { m_runtime.reset(); }

  platform::HeadlessShell shell;
  config::AppContext context = config::build_app_context();

 private:
  std::unique_ptr<core::Runtime> m_runtime = std::make_unique<core::Runtime>();

 protected:
  plugins::Services services{shell, context, *m_runtime};
  plugins::Registry registry{services};
};

}  // namespace velqo::test
