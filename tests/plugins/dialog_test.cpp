// The dialog commands with the headless desktop: what each command asks the desktop to show,
// how the user's answer reaches the page, and which chosen paths the page may then read.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"

namespace velqo::test {
namespace {

namespace fs = std::filesystem;
using platform::MessageDialog;
using platform::MessageKind;

class DialogTest : public DesktopFixture {
 protected:
  [[nodiscard]] std::vector<std::string> scope_grants() const {
    std::vector<std::string> granted;
    for (const platform::CallRecord& record : shell.calls())
      if (record.operation == "allow_file_in_fs_scope") granted.push_back(record.args);
    return granted;
  }
};

struct MessageCase {
  std::string key;
  std::string args;
  MessageDialog shown;
  std::optional<std::size_t> pressed;  // nothing: the dialog is closed without a button
  std::string answer;
};

TEST_F(DialogTest, MessageDialogsShowTheirButtonsAndAnswerThePressedOne) {
  const std::vector<MessageCase> cases = {
      {"plugin:dialog|message",
       R"({"message": "Saved", "title": "Velqo", "kind": "warning"})",
       {"Velqo", "Saved", MessageKind::warning, {"Ok"}},
       0,
       R"("Ok")"},
      {"plugin:dialog|message",
       R"({"message": "Saved"})",
       {std::nullopt, "Saved", MessageKind::info, {"Ok"}},
       std::nullopt,
       R"("Ok")"},
      {"plugin:dialog|message",
       R"({"message": "Go on?", "okLabel": "Go", "cancelLabel": "Stop"})",
       {std::nullopt, "Go on?", MessageKind::info, {"Stop", "Go"}},
       1,
       R"("Go")"},
      {"plugin:dialog|message",
       R"({"message": "Go on?", "okLabel": "Go", "cancelLabel": "Stop"})",
       {std::nullopt, "Go on?", MessageKind::info, {"Stop", "Go"}},
       std::nullopt,
       R"("Stop")"},
      {"plugin:dialog|ask",
       R"({"message": "Delete it?", "kind": "error"})",
       {std::nullopt, "Delete it?", MessageKind::error, {"No", "Yes"}},
       1,
       "true"},
      {"plugin:dialog|ask",
       R"({"message": "Delete it?", "yesLabel": "Delete", "noLabel": "Keep"})",
       {std::nullopt, "Delete it?", MessageKind::info, {"Keep", "Delete"}},
       0,
       "false"},
      {"plugin:dialog|ask",
       R"({"message": "Delete it?"})",
       {std::nullopt, "Delete it?", MessageKind::info, {"No", "Yes"}},
       std::nullopt,
       "false"},
      {"plugin:dialog|confirm",
       R"({"message": "Send?", "title": "Mail"})",
       {"Mail", "Send?", MessageKind::info, {"Cancel", "Ok"}},
       1,
       "true"},
      {"plugin:dialog|confirm",
       R"({"message": "Send?", "okLabel": "Send", "cancelLabel": ""})",
       {std::nullopt, "Send?", MessageKind::info, {"Cancel", "Send"}},
       std::nullopt,
       "false"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.key + " " + c.args);
    const std::size_t before = desktop.message_requests().size();
    auto pending = start(c.key, c.args);
    // The dialog is up and the call waits for the user, without holding the caller.
    ASSERT_EQ(desktop.message_requests().size(), before + 1);
    const auto request = desktop.message_requests().back();
    EXPECT_EQ(request.window, "main");
    EXPECT_EQ(request.dialog, c.shown);
    EXPECT_TRUE(still_open(pending));
    ASSERT_TRUE(desktop.answer_message(c.pressed));
    EXPECT_EQ(answer_of(pending), resolved(c.answer));
  }
  EXPECT_EQ(desktop.open_dialogs(), 0u);
}

TEST_F(DialogTest, TheDialogBelongsToTheCallingWindow) {
  auto pending = start("plugin:dialog|confirm", R"({"message": "Skip?"})", "splashscreen");
  ASSERT_EQ(desktop.message_requests().size(), 1u);
  EXPECT_EQ(desktop.message_requests()[0].window, "splashscreen");
  ASSERT_TRUE(desktop.answer_message(1));
  EXPECT_EQ(answer_of(pending), resolved("true"));
}

TEST_F(DialogTest, ArgumentsThatDoNotReadShowNoDialog) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"title": "No message"})",
       "invalid args `message` for command `plugin:dialog|message`: command "
       "plugin:dialog|message missing required key message"},
      {R"({"message": "m", "kind": "fatal"})",
       "invalid args `kind` for command `plugin:dialog|message`: unknown variant `fatal`, "
       "expected one of `info`, `warning`, `error`"},
      {R"({"message": "m", "okLabel": 5})",
       "invalid args `okLabel` for command `plugin:dialog|message`: invalid type: integer `5`, "
       "expected a string"},
  };
  for (const auto& [args, error] : cases) {
    EXPECT_EQ(call("plugin:dialog|message", args), rejected(error)) << args;
  }
  EXPECT_TRUE(desktop.message_requests().empty());
}

TEST_F(DialogTest, ADialogThatCannotBeShownRejectsTheCall) {
  desktop.fail_next_dialog("no display");
  EXPECT_EQ(call("plugin:dialog|ask", R"({"message": "m"})"), rejected("no display"));
  desktop.fail_next_dialog("no display");
  EXPECT_EQ(call("plugin:dialog|open", "{}"), rejected("no display"));
  EXPECT_EQ(desktop.open_dialogs(), 0u);
  EXPECT_TRUE(scope_grants().empty());
}

TEST_F(DialogTest, OpenPassesItsOptionsAndGrantsTheChosenFile) {
  auto pending = start("plugin:dialog|open", R"({"options": {
      "title": "Pick a picture",
      "filters": [{"name": "Pictures", "extensions": ["png", ".JPG", ""]}, {"name": "All", "extensions": ["*"]}],
      "defaultPath": "/home/someone/Pictures"}})");
  ASSERT_EQ(desktop.open_requests().size(), 1u);
  const platform::OpenDialog expected{
      .title = "Pick a picture",
      .target = platform::PickTarget::files,
      .selection = platform::Selection::single,
      .filters = {{"Pictures", {"png", "JPG"}}, {"All", {"*"}}},
      .default_path = fs::path("/home/someone/Pictures"),
  };
  EXPECT_EQ(desktop.open_requests()[0].dialog, expected);
  EXPECT_TRUE(still_open(pending));

  const fs::path chosen = "/srv/shared/photo one.png";
  EXPECT_FALSE(shell.is_allowed_in_fs_scope(chosen));
  ASSERT_TRUE(desktop.answer_open(std::vector<fs::path>{chosen}));
  EXPECT_EQ(answer_of(pending), resolved(R"("/srv/shared/photo one.png")"));
  // By the time the page has the path it may read the file, and nothing else.
  EXPECT_TRUE(shell.is_allowed_in_fs_scope(chosen));
  EXPECT_EQ(scope_grants(), std::vector<std::string>{chosen.native()});
}

TEST_F(DialogTest, OpenWithSeveralFilesAnswersAListAndGrantsEach) {
  auto pending = start("plugin:dialog|open", R"({"options": {"multiple": true}})");
  ASSERT_EQ(desktop.open_requests().size(), 1u);
  EXPECT_EQ(desktop.open_requests()[0].dialog.selection, platform::Selection::multiple);
  ASSERT_TRUE(desktop.answer_open(std::vector<fs::path>{"/data/a.txt", "/data/b.txt"}));
  EXPECT_EQ(answer_of(pending), resolved(R"(["/data/a.txt","/data/b.txt"])"));
  EXPECT_TRUE(shell.is_allowed_in_fs_scope("/data/a.txt"));
  EXPECT_TRUE(shell.is_allowed_in_fs_scope("/data/b.txt"));
}

TEST_F(DialogTest, CancelledDialogsAnswerNullAndGrantNothing) {
  const std::vector<std::string> opens = {"{}", R"({"options": {"multiple": true}})",
                                          R"({"options": {"directory": true}})"};
  for (const std::string& args : opens) {
    auto pending = start("plugin:dialog|open", args);
    ASSERT_TRUE(desktop.answer_open(std::nullopt)) << args;
    EXPECT_EQ(answer_of(pending), resolved("null")) << args;
  }
  auto saving = start("plugin:dialog|save", "{}");
  ASSERT_TRUE(desktop.answer_save(std::nullopt));
  EXPECT_EQ(answer_of(saving), resolved("null"));
  EXPECT_TRUE(scope_grants().empty());
}

TEST_F(DialogTest, ChosenFoldersAreAnsweredButNotGranted) {
  auto pending =
      start("plugin:dialog|open", R"({"options": {"directory": true, "multiple": true}})");
  ASSERT_EQ(desktop.open_requests().size(), 1u);
  EXPECT_EQ(desktop.open_requests()[0].dialog.target, platform::PickTarget::folders);
  ASSERT_TRUE(desktop.answer_open(std::vector<fs::path>{"/srv/projects", "/srv/music"}));
  EXPECT_EQ(answer_of(pending), resolved(R"(["/srv/projects","/srv/music"])"));
  // The run-time scope holds single files only.
  EXPECT_TRUE(scope_grants().empty());
}

TEST_F(DialogTest, SaveAnswersThePathAndLetsThePageWriteIt) {
  auto pending = start("plugin:dialog|save", R"({"options": {"title": "Export",
      "defaultPath": "report.csv", "filters": [{"name": "CSV", "extensions": ["csv"]}]}})");
  ASSERT_EQ(desktop.save_requests().size(), 1u);
  const platform::SaveDialog expected{
      .title = "Export",
      .filters = {{"CSV", {"csv"}}},
      .default_path = fs::path("report.csv"),
  };
  EXPECT_EQ(desktop.save_requests()[0].dialog, expected);
  EXPECT_EQ(desktop.save_requests()[0].window, "main");
  ASSERT_TRUE(desktop.answer_save(fs::path("/work/out/report.csv")));
  EXPECT_EQ(answer_of(pending), resolved(R"("/work/out/report.csv")"));
  EXPECT_TRUE(shell.is_allowed_in_fs_scope("/work/out/report.csv"));
}

TEST_F(DialogTest, OptionsThatDoNotReadShowNoDialog) {
  const auto answer =
      call("plugin:dialog|open", R"({"options": {"filters": [{"extensions": ["png"]}]}})");
  EXPECT_EQ(answer, rejected("invalid args `options` for command `plugin:dialog|open`: missing "
                             "field `name`"));
  EXPECT_TRUE(desktop.open_requests().empty());
}

TEST_F(DialogTest, WithoutADesktopEveryDialogIsRefused) {
  services.desktop = nullptr;
  for (const char* key : {"plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message",
                          "plugin:dialog|open", "plugin:dialog|save"}) {
    EXPECT_EQ(call(key, R"({"message": "m"})"), rejected("dialogs are not available")) << key;
  }
}

}  // namespace
}  // namespace velqo::test
