#include "app/events.hpp"

#include <gtest/gtest.h>

#include "platform/headless/headless_shell.hpp"

namespace velqo::app {
namespace {

TEST(ProgressEvent, SerialisesEveryMemberInOrderWithNulls) {
  platform::HeadlessShell shell;
  mcp::InstallationProgress p;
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

TEST(EventQueues, EachListenerKeepsItsLatestHundred) {
  EventRegistry registry;
  registry.subscribe("installation-progress-7", "a1");
  registry.subscribe("installation-progress-7", "b2");
  for (int i = 1; i <= 101; ++i)
    registry.queue_event_for_listeners("installation-progress-7", core::json::Value(i));

  for (std::string_view listener : {"a1", "b2"}) {
    SCOPED_TRACE(listener);
    const auto queue = registry.queued("installation-progress-7", listener);
    ASSERT_EQ(queue.size(), 100u);
    EXPECT_EQ(queue.front(), core::json::Value(2));
    EXPECT_EQ(queue.back(), core::json::Value(101));
  }
  EXPECT_EQ(registry.queue_count(), 2u);
}

TEST(EventQueues, UnsubscribedEventLeavesTheRegistryUnchanged) {
  EventRegistry registry;
  registry.subscribe("installation-progress-7", "a1");
  registry.queue_event_for_listeners("installation-progress-8", core::json::Value(true));
  EXPECT_EQ(registry.queue_count(), 0u);
  EXPECT_TRUE(registry.queued("installation-progress-8", "a1").empty());
}

}  // namespace
}  // namespace velqo::app
