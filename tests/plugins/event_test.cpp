// Events that a page sends through the event commands reach every target; listening is the
// page's own business, so listen and unlisten only check their arguments.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_fixture.hpp"

namespace velqo::plugins {
namespace {

using platform::EmittedEvent;
using test::PluginFixture;

class EventCommands : public PluginFixture {};

TEST_F(EventCommands, EmitReachesAllTargetsWithItsPayload) {
  std::vector<std::string> heard;
  shell.listen("saved", [&heard](const std::string& payload) { heard.push_back(payload); });
  EXPECT_EQ(call("plugin:event|emit", R"({"event": "saved", "payload": {"id": 7, "tags": ["a"]}})"),
            resolved("null"));
  EXPECT_EQ(call("plugin:event|emit", R"({"event": "saved"})", "splashscreen"), resolved("null"));
  const std::vector<EmittedEvent> expected = {
      {"saved", R"({"id":7,"tags":["a"]})", std::nullopt},
      {"saved", "null", std::nullopt},
  };
  EXPECT_EQ(shell.events(), expected);
  EXPECT_EQ(heard, (std::vector<std::string>{R"({"id":7,"tags":["a"]})", "null"}));
}

TEST_F(EventCommands, EmitToNeedsAWindowOfThatLabel) {
  // The program's own listeners hear only events to all targets.
  int heard = 0;
  shell.listen("go", [&heard](const std::string&) { ++heard; });
  EXPECT_EQ(
      call("plugin:event|emit_to", R"({"target": "splashscreen", "event": "go", "payload": 1})"),
      resolved("null"));
  EXPECT_EQ(shell.events(), (std::vector<EmittedEvent>{{"go", "1", std::nullopt}}));
  EXPECT_EQ(heard, 0);
  shell.clear_records();
  EXPECT_EQ(call("plugin:event|emit_to", R"({"target": "nowhere", "event": "go", "payload": 1})"),
            rejected("window not found: nowhere"));
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(EventCommands, IllegalNamesAreRefusedAndNothingIsEmitted) {
  const auto expected = rejected(platform::check_event_name("bad name").error());
  EXPECT_EQ(call("plugin:event|emit", R"({"event": "bad name"})"), expected);
  EXPECT_EQ(call("plugin:event|emit_to", R"({"target": "main", "event": "bad name"})"), expected);
  EXPECT_EQ(call("plugin:event|listen", R"({"event": "bad name", "handler": 1})"), expected);
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event": "bad name", "eventId": 1})"), expected);
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(EventCommands, ListenHandsOutFreshIdsAndUnlistenAcceptsThem) {
  const auto first = call("plugin:event|listen", R"({"event": "saved", "handler": 41})");
  const auto second = call("plugin:event|listen", R"({"event": "saved", "handler": 42})");
  ASSERT_EQ(first.outcome, platform::Outcome::resolve);
  ASSERT_EQ(second.outcome, platform::Outcome::resolve);
  EXPECT_NE(first.json, second.json);
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event": "saved", "eventId": )" + first.json + "}"),
            resolved("null"));
  EXPECT_EQ(call("plugin:event|listen", R"({"event": "saved"})"),
            rejected("invalid args `handler` for command `plugin:event|listen`: command "
                     "plugin:event|listen missing required key handler"));
}

}  // namespace
}  // namespace velqo::plugins
