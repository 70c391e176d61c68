#include "mcp/progress.hpp"

#include <gtest/gtest.h>

#include "platform/headless/headless_shell.hpp"

namespace velqo::mcp {
namespace {

TEST(ProgressEvent, SerialisesEveryMemberInOrderWithNulls) {
  platform::HeadlessShell shell;
  InstallationProgress p;
  p.phase = "extracting";
  p.message = "解压中";
  p.percent = -5;
  p.timestamp = 1766745600123;
  ASSERT_TRUE(emit_progress_event(shell, "installation-progress-7", p));

  p.debug_id = 4294967295u;
  p.local_id = 0;
  p.cancelled = true;
  p.error = true;
  ASSERT_TRUE(emit_progress_event(shell, "installation-progress-7", p));

  const auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "installation-progress-7");
  EXPECT_EQ(events[0].payload,
            R"({"phase":"extracting","message":"解压中","percent":-5,"error":false,)"
            R"("timestamp":1766745600123,"debug_id":null,"local_id":null,"cancelled":null})");
  EXPECT_EQ(events[1].payload,
            R"({"phase":"extracting","message":"解压中","percent":-5,"error":true,)"
            R"("timestamp":1766745600123,"debug_id":4294967295,"local_id":0,"cancelled":true})");
}

TEST(ProgressEvent, IllegalNameEmitsNothing) {
  platform::HeadlessShell shell;
  for (std::string_view name : {"installation progress", "installation.progress", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(emit_progress_event(shell, name, {}));
  }
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace velqo::mcp
