#include "app/second_instance.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace velqo::app {
namespace {

using platform::EmittedEvent;

class SecondInstance : public test::AppFixture {};

TEST_F(SecondInstance, FocusesScopesAndTellsThePage) {
  (void)shell.set_focus("splashscreen");
  std::string out = test::captured_stdout([&] {
    on_second_instance(shell, {"/usr/bin/velqo", "--flag1", "file:///d/b%20c.txt"}, "/home/u");
  });
  EXPECT_EQ(out,
            "Allowed file in fs_scope: \"/d/b c.txt\"\n"
            "Allowed file in asset_protocol_scope: \"/d/b c.txt\"\n");
  EXPECT_TRUE(shell.window("main")->focused);
  // Focus only: the hidden main window is not shown.
  EXPECT_FALSE(shell.window("main")->visible);
  EXPECT_TRUE(shell.is_allowed_in_fs_scope("/d/b c.txt"));
  EXPECT_TRUE(shell.is_allowed_in_asset_scope("/d/b c.txt"));
  // The event keeps the arguments as they came, URL and options included.
  EXPECT_EQ(shell.events(),
            (std::vector<EmittedEvent>{
                {"single-instance",
                 R"({"args":["/usr/bin/velqo","--flag1","file:///d/b%20c.txt"],"cwd":"/home/u"})",
                 std::nullopt}}));
}

TEST_F(SecondInstance, NoFilesNoScopes) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/usr/bin/velqo"}, {"/usr/bin/velqo", "--flag1"}}) {
    shell.clear_records();
    std::string out = test::captured_stdout([&] { on_second_instance(shell, args, "/"); });
    EXPECT_EQ(out, "");
    for (const auto& call : shell.calls()) {
      EXPECT_NE(call.operation, "allow_file_in_fs_scope");
      EXPECT_NE(call.operation, "allow_file_in_asset_scope");
    }
    ASSERT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.events()[0].payload, single_instance_payload(args, "/"));
  }
  EXPECT_EQ(single_instance_payload({"/usr/bin/velqo"}, "/"),
            R"({"args":["/usr/bin/velqo"],"cwd":"/"})");
  EXPECT_EQ(single_instance_payload({"/usr/bin/velqo", "--flag1"}, "/"),
            R"({"args":["/usr/bin/velqo","--flag1"],"cwd":"/"})");
}

TEST_F(SecondInstance, StartsArriveInOrderAndFailuresDoNotStopThem) {
  shell.fail_always("set_focus", "no focus for you");
  for (int i = 0; i < 3; ++i)
    on_second_instance(shell, {"velqo", "--n=" + std::to_string(i)}, "/w\"\\\n");
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].payload,
              R"({"args":["velqo","--n=)" + std::to_string(i) + R"("],"cwd":"/w\"\\\n"})");
  }
  // Without the main window the start still reaches the page.
  shell.clear_failures();
  (void)shell.close("main");
  const std::string out = test::captured_stdout([&] { on_second_instance(shell, {"velqo"}, "/"); });
  EXPECT_NE(out.find("no main window"), std::string::npos) << out;
  EXPECT_EQ(shell.events().size(), 4u);
}

}  // namespace
}  // namespace velqo::app
