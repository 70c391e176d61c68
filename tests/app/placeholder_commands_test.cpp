#include "app/placeholder_commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "app_fixture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::app {
namespace {

using namespace std::chrono_literals;

class Placeholders : public test::AppFixture {
 protected:
  // The answer and what the command printed.
  std::pair<platform::CallAnswer, std::string> run(std::string command, std::string_view args,
                                                   std::optional<std::string> window = "main") {
    platform::CallAnswer answer;
    std::string out = test::captured_stdout([&] { answer = call(command, args, window); });
    return {answer, out};
  }
};

TEST_F(Placeholders, ClipboardLines) {
  EXPECT_EQ(run("read_clipboard", "{}", std::nullopt),
            std::make_pair(resolved(R"("")"), std::string("读取剪贴板需要使用剪贴板插件\n")));
  EXPECT_EQ(
      run("write_clipboard", R"({"text":"复制 me"})"),
      std::make_pair(resolved("true"), std::string("写入剪贴板需要使用剪贴板插件: 复制 me\n")));
  EXPECT_EQ(run("write_clipboard", R"({"text":7})").first,
            rejected("invalid args `text` for command `write_clipboard`: invalid type: integer "
                     "`7`, expected a string"));
}

TEST_F(Placeholders, DialogOptions) {
  const std::string open_prefix = "invalid args `options` for command `open_file_dialog`: ";
  const std::string save_prefix = "invalid args `options` for command `save_file_dialog`: ";
  struct Case {
    std::string command;
    std::string args;
    platform::CallAnswer answer;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"open_file_dialog", R"({"options":{}})", resolved("[]"), "打开文件对话框: None\n"},
      {"open_file_dialog", R"({"options":{"title":"Pick \"one\"\\now","extra":[1]}})",
       resolved("[]"), "打开文件对话框: Some(\"Pick \\\"one\\\"\\\\now\")\n"},
      {"open_file_dialog", R"({"options":{"title":null,"multiple":true}})", resolved("[]"),
       "打开文件对话框: None\n"},
      {"open_file_dialog",
       R"({"options":{"title":"t","filters":[["Images",["png","jpg"]],{"name":"All","extensions":[],"x":0}]}})",
       resolved("[]"), "打开文件对话框: Some(\"t\")\n"},
      {"open_file_dialog", R"({"options":{"filters":[["Images"]]}})",
       rejected(open_prefix + "invalid length 1, expected struct FileFilter with 2 elements"), ""},
      {"open_file_dialog", R"({"options":{"filters":[{"extensions":["a"]}]}})",
       rejected(open_prefix + "missing field `name`"), ""},
      {"open_file_dialog",
       R"({"options":{"filters":[{"name":"a","extensions":[],"extensions":[]}]}})",
       rejected(open_prefix + "duplicate field `extensions`"), ""},
      {"open_file_dialog", R"({"options":{"filters":[5]}})",
       rejected(open_prefix + "invalid type: integer `5`, expected struct FileFilter"), ""},
      {"open_file_dialog", R"({"options":{"title":"a","title":"b"}})",
       rejected(open_prefix + "duplicate field `title`"), ""},
      {"open_file_dialog", R"({"options":"x"})",
       rejected(open_prefix + "invalid type: string \"x\", expected struct FileDialogOptions"), ""},
      {"open_file_dialog", R"({"options":null})",
       rejected(open_prefix + "invalid type: null, expected struct FileDialogOptions"), ""},
      {"open_file_dialog", R"({})",
       rejected(open_prefix + "command open_file_dialog missing required key options"), ""},
      {"save_file_dialog", R"({"options":[null,null,null,null]})", resolved("null"),
       "保存文件对话框: None\n"},
      {"save_file_dialog", R"({"options":["Save as","/home/u",null,false]})", resolved("null"),
       "保存文件对话框: Some(\"Save as\")\n"},
      {"save_file_dialog", R"({"options":[null,null,null]})",
       rejected(save_prefix +
                "invalid length 3, expected struct FileDialogOptions with 4 elements"),
       ""},
      {"save_file_dialog", R"({"options":[null,null,null,null,null]})",
       rejected(save_prefix + "invalid length 5, expected fewer elements in array"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(run(c.command, c.args), std::make_pair(c.answer, c.out));
  }
}

TEST_F(Placeholders, DialogRecordsAreReadWhole) {
  auto value = core::json::parse(
      R"({"title":"t","default_path":"/d","filters":[["Text",["txt"]]],"multiple":false})");
  ASSERT_TRUE(value);
  auto options = core::json::read<FileDialogOptions>(*value);
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_EQ(*options,
            (FileDialogOptions{"t", "/d", std::vector<FileFilter>{{"Text", {"txt"}}}, false}));
}

TEST_F(Placeholders, Notification) {
  EXPECT_EQ(run("show_notification", R"({"title":"","body":""})"),
            std::make_pair(resolved("null"), std::string("通知:  - \n")));
  EXPECT_EQ(run("show_notification", R"({"title":"新消息","body":"Hello"})"),
            std::make_pair(resolved("null"), std::string("通知: 新消息 - Hello\n")));
  EXPECT_EQ(run("show_notification", R"({"title":"x"})"),
            std::make_pair(rejected("invalid args `body` for command `show_notification`: command "
                                    "show_notification missing required key body"),
                           std::string()));
}

TEST_F(Placeholders, WindowCommandsPrintNothingWithoutAWindow) {
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"open_file_dialog", R"({"options":{}})"},
           {"save_file_dialog", R"({"options":{}})"},
           {"show_notification", R"({"title":"a","body":"b"})"}}) {
    EXPECT_EQ(run(command, args, std::nullopt),
              std::make_pair(rejected("command " + command + " can only be called from a window"),
                             std::string()));
  }
}

class OpenExternal : public test::AppFixture {
 protected:
  OpenExternal() { env.set("PATH", bin.path().string()); }

  void put_opener(const std::string& content) {
    const auto path = bin.path() / "xdg-open";
    std::ofstream(path) << content;
    ::chmod(path.c_str(), 0755);
  }

  test::TempDir bin;
  test::TempDir work;
  test::ScopedEnv env;
};

TEST_F(OpenExternal, OnlyMailPhoneAndWebLinks) {
  put_opener("#!/bin/sh\nexit 0\n");
  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "",
                          "smb://server/share", "httpx://a", "mailto", "-h", "xdg-open"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(call("open_external", R"({"url":)" + core::json::quote(url) + "}", std::nullopt),
              rejected("Not allowed to open url " + url));
  }
  for (std::string url :
       {"mailto:a@b.c", "tel:+4312345", "http://example.com", "https://x.y/z", "HTTPS://X.Y"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(may_open_externally(url));
  }
}

TEST_F(OpenExternal, StartsTheOpenerWithTheUrlAlone) {
  const auto out = work.path() / "args";
  env.set("VELQO_TEST_OUT", out.string());
  put_opener(
      "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$VELQO_TEST_OUT.tmp\"\n"
      "/bin/mv \"$VELQO_TEST_OUT.tmp\" \"$VELQO_TEST_OUT\"\n");
  const std::string url = "https://example.com/a b?q=\"x\"&y=$HOME";
  EXPECT_EQ(call("open_external", R"({"url":)" + core::json::quote(url) + "}", std::nullopt),
            resolved("null"));
  // The opener is not waited for.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::ifstream in(out);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "1|" + url + "|");
}

TEST_F(OpenExternal, StartFailures) {
  EXPECT_EQ(call("open_external", R"({"url":"https://example.com"})", std::nullopt),
            rejected("program not found"));
  put_opener("this is not a program\n");
  EXPECT_EQ(call("open_external", R"({"url":"https://example.com"})", std::nullopt),
            rejected("Exec format error (os error 8)"));
}

}  // namespace
}  // namespace velqo::app
