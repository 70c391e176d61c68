#include <thread>

#include "core/debug_text.hpp"
#include "files_fixture.hpp"
#include "support/log_capture.hpp"

namespace velqo::test {
namespace {

namespace fs = std::filesystem;
using core::json::quote;

class GrantsTest : public FilesFixture {
 protected:
  // The picker is asked for from the command's task.
  bool wait_for_picker() {
    for (int i = 0; i < 2000; ++i) {
      if (shell.pending_folder_picks() == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(GrantsTest, AllowingOneFile) {
  write(at("a.txt"), "a");
  LogCapture logs({"app::commands::fs_utils"});
  EXPECT_EQ(run("allow_file_access", with("filePath", at("a.txt"))), resolved("true"));
  EXPECT_TRUE(shell.is_allowed_in_fs_scope(at("a.txt")));
  EXPECT_TRUE(shell.is_allowed_in_asset_scope(at("a.txt")));
  const std::string quoted = core::debug_quoted(at("a.txt").native());
  EXPECT_EQ(logs.texts("info"),
            (std::vector<std::string>{"Added file to fs_scope: " + quoted,
                                      "Added file to asset_protocol_scope: " + quoted}));
  // A missing file changes no scope.
  EXPECT_EQ(run("allow_file_access", with("filePath", at("gone"))),
            rejected("File does not exist: " + at("gone").native()));
  EXPECT_FALSE(shell.is_allowed_in_fs_scope(at("gone")));
}

TEST_F(GrantsTest, ScopeFailures) {
  write(at("a.txt"), "a");
  // The file-system scope's refusal is only logged; the asset scope's rejects.
  LogCapture logs({"app::commands::fs_utils"});
  shell.fail_next("allow_file_in_fs_scope", "fs refused");
  EXPECT_EQ(run("allow_file_access", with("filePath", at("a.txt"))), resolved("true"));
  EXPECT_EQ(logs.texts("warn"),
            std::vector<std::string>{"Failed to allow file in fs_scope: fs refused"});
  shell.fail_next("allow_file_in_asset_scope", "asset refused");
  EXPECT_EQ(run("allow_file_access", with("filePath", at("a.txt"))),
            rejected("Failed to add file to asset protocol scope: asset refused"));
  EXPECT_EQ(logs.texts("warn").back(),
            "Failed to allow file in asset_protocol_scope: asset refused");
}

TEST_F(GrantsTest, AllowingSeveralFiles) {
  write(at("a.txt"), "a");
  fs::create_directories(at("folder"));
  LogCapture logs({"app::commands::fs_utils"});
  EXPECT_EQ(run("allow_files_access", R"({"filePaths":[)" + quote(at("a.txt").native()) + "," +
                                          quote(at("missing").native()) + "," +
                                          quote(at("folder").native()) + "]}"),
            resolved("2"));
  EXPECT_TRUE(shell.is_allowed_in_asset_scope(at("folder")));
  EXPECT_EQ(logs.texts("warn"),
            (std::vector<std::string>{"Failed to allow file access: File does not exist: " +
                                      at("missing").native()}));
  EXPECT_EQ(run("allow_files_access", R"({"filePaths":[]})"), resolved("0"));
  EXPECT_FALSE(is_resolved(run("allow_files_access", R"({"filePaths":[1]})")));
}

TEST_F(GrantsTest, FolderPicker) {
  auto chosen = shell.call("open_directory_dialog", "{}");
  ASSERT_TRUE(wait_for_picker());
  // The answer waits for the user however long the picker stays open.
  EXPECT_EQ(chosen.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(
      shell.complete_folder_pick(std::vector<fs::path>{"/data/b", std::string("/data/\xff", 7)}));
  EXPECT_EQ(answer_of(chosen), resolved(R"({"success":true,"data":["/data/b","/data/�"]})"));

  auto cancelled = shell.call("open_directory_dialog", "{}");
  ASSERT_TRUE(wait_for_picker());
  ASSERT_TRUE(shell.complete_folder_pick(std::nullopt));
  EXPECT_EQ(answer_of(cancelled),
            resolved(R"({"success":false,"data":[],"error":"用户取消了目录选择"})"));

  shell.fail_next("pick_folders", "no display");
  EXPECT_EQ(run("open_directory_dialog"),
            resolved(R"({"success":false,"data":[],"error":"no display"})"));
  std::vector<std::string> titles;
  for (const auto& c : shell.calls())
    if (c.operation == "pick_folders") titles.push_back(c.args);
  EXPECT_EQ(titles, (std::vector<std::string>{"选择目录", "选择目录", "选择目录"}));
}

}  // namespace
}  // namespace velqo::test
