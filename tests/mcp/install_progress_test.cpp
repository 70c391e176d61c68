#include "mcp/install_progress.hpp"

#include <gtest/gtest.h>

#include "platform/headless/headless_shell.hpp"
#include "support/log_capture.hpp"

namespace velqo::mcp {
namespace {

// The event payloads without their time, which the clock decides.
std::vector<std::string> payloads(const platform::HeadlessShell& shell, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& e : shell.events()) {
    if (e.name != name) continue;
    std::string p = e.payload;
    const auto at = p.find(R"("timestamp":)");
    p.erase(at, p.find(',', at) - at + 1);
    out.push_back(p);
  }
  return out;
}

TEST(InstallProgress, CountsLogsAndDelivers) {
  platform::HeadlessShell shell;
  shell.add_window("main");
  InstallRegistry registry;
  test::LogCapture logs({"app::commands::mcp"});

  emit_installation_progress(shell, registry, "a", "prepare", "Preparing", -1, false);
  emit_installation_progress(shell, registry, "b", "saving", "", -1, false);
  EXPECT_EQ(get_installation_progress(registry, "a"), "true");
  emit_installation_progress(shell, registry, "a", "warning", "careful", -1, true);
  EXPECT_EQ(cleanup_installation_progress(registry, "a"), "true");
  EXPECT_EQ(registry.counter("a"), std::nullopt);
  EXPECT_EQ(cleanup_installation_progress(registry, "never"), "true");
  emit_installation_progress(shell, registry, "a", "complete", "done", 100, false);
  EXPECT_EQ(registry.counter("a"), 1u);
  EXPECT_EQ(registry.counter("b"), 1u);

  EXPECT_EQ(
      payloads(shell, "installation-progress-a"),
      (std::vector<std::string>{
          R"({"phase":"prepare","message":"Preparing","percent":-1,"error":false,"debug_id":1,"local_id":1,"cancelled":null})",
          R"({"phase":"warning","message":"careful","percent":-1,"error":true,"debug_id":3,"local_id":1,"cancelled":null})",
          R"({"phase":"complete","message":"done","percent":100,"error":false,"debug_id":4,"local_id":1,"cancelled":null})"}));
  EXPECT_EQ(
      payloads(shell, "installation-progress-b"),
      (std::vector<std::string>{
          R"({"phase":"saving","message":"","percent":-1,"error":false,"debug_id":2,"local_id":1,"cancelled":null})"}));
  EXPECT_EQ(
      logs.texts("info"),
      (std::vector<std::string>{
          "Server a progress: prepare - [1:1] Preparing", "Server b progress: saving - [2:1] ",
          "Registering new installation progress listener for server a",
          "Server a progress: warning - [3:1] careful", "Explicit cleanup request for server a",
          "Explicit cleanup request for server never",
          "Server a progress: complete - [4:1] done"}));
}

TEST(InstallProgress, CountedButNotSent) {
  InstallRegistry registry;
  {
    // No window "main".
    platform::HeadlessShell shell;
    shell.add_window("splashscreen");
    emit_installation_progress(shell, registry, "a", "prepare", "x", -1, false);
    EXPECT_TRUE(shell.events().empty());
  }
  platform::HeadlessShell shell;
  shell.add_window("main");
  for (const std::string id : {"my.server", "with space"}) {
    emit_installation_progress(shell, registry, id, "prepare", "x", -1, false);
    EXPECT_EQ(registry.counter(id), 1u);
  }
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(registry.counter("a"), 1u);
  // A non-ASCII letter is a letter.
  emit_installation_progress(shell, registry, "服务", "prepare", "x", -1, false);
  EXPECT_EQ(shell.events().size(), 1u);
}

}  // namespace
}  // namespace velqo::mcp
