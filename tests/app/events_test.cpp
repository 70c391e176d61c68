#include "app/events.hpp"

#include <gtest/gtest.h>

namespace velqo::app {
namespace {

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
