#include <sys/stat.h>

#include <sstream>

#include "core/error.hpp"
#include "core/json.hpp"
#include "files_fixture.hpp"

namespace velqo::test {
namespace {

namespace fs = std::filesystem;
using core::json::quote;

class ListingTest : public FilesFixture {
 protected:
  void SetUp() override {
    root = at("tree");
    write(root / "b.txt", "bb");
    write(root / "B.txt", "B");
    write(root / "a", "");
    write(root / "a.TXT", "aaaa");
    write(root / ".gitignore", "g");
    write(root / "README", "r");
    write(root / "archive.tar.gz", "zz");
    write(root / "sub/c.md", "ccc");
    write(root / "sub/deeper/d.txt", "dddd");
    fs::create_directories(root / "empty");
    fs::create_directory_symlink(root / "sub", root / "link");
    // Folders down to depth 11: sub is at depth 0, deeper at 1, n2 at 2 ... n11 at 11.
    fs::path chain = root / "sub/deeper";
    for (int level = 2; level <= 11; ++level) chain /= "n" + std::to_string(level);
    fs::create_directories(chain);
  }

  // The entries of a listing: {path, isDirectory, depth, extension or "-"} in answer order.
  std::vector<std::string> list(std::string_view options, std::string* error = nullptr) {
    const auto answer = run("list_directory", R"({"dirPath":)" + quote(root.native()) +
                                                  R"(,"options":)" + std::string(options) + "}");
    EXPECT_TRUE(is_resolved(answer)) << answer;
    auto value = core::json::parse(answer.json);
    EXPECT_TRUE(value);
    std::vector<std::string> out;
    if (!value) return out;
    if (const auto* e = value->find("error"); e != nullptr && error != nullptr)
      *error = e->as_string();
    const core::json::Value* data = value->find("data");
    if (data == nullptr) return out;
    for (const auto& entry : data->as_array()) out.push_back(entry.find("path")->as_string());
    return out;
  }
  // What find lists, by path in byte order.
  std::vector<std::string> found(const std::string& find_args) {
    std::istringstream lines(shell_output("find " + quoted_arg(root) + " -mindepth 1 " + find_args +
                                          " | LC_ALL=C sort"));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  fs::path root;
};

TEST_F(ListingTest, WalksAsFindDoes) {
  EXPECT_EQ(sorted(list("{}")), found("-maxdepth 1"));
  // The default deepest level is 10: n10 is listed but not entered.
  EXPECT_EQ(sorted(list(R"({"recursive":true})")), found("-maxdepth 11"));
  EXPECT_NE(found("").size(), found("-maxdepth 11").size());
  EXPECT_EQ(sorted(list(R"({"recursive":true,"max_depth":11})")), found(""));
  EXPECT_EQ(sorted(list(R"({"recursive":true,"max_depth":0})")), found("-maxdepth 1"));
  EXPECT_EQ(sorted(list(R"({"recursive":true,"max_depth":1})")), found("-maxdepth 2"));
  EXPECT_EQ(sorted(list(R"({"recursive":true,"include_dirs":false})")),
            found("-maxdepth 1 ! -type d"));
  EXPECT_EQ(sorted(list(R"({"recursive":true,"include_files":false})")),
            found("-maxdepth 11 -type d"));
  EXPECT_EQ(list(R"({"include_files":false,"include_dirs":false})"), std::vector<std::string>{});
  // The array form: members in declared order, ending early.
  EXPECT_EQ(sorted(list(R"([true,1])")), found("-maxdepth 2"));
}

TEST_F(ListingTest, SortsByNameBytes) {
  std::vector<std::string> names;
  for (const auto& path : list("{}")) names.push_back(fs::path(path).filename().native());
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", "B.txt", "README", "a", "a.TXT",
                                             "archive.tar.gz", "b.txt", "empty", "link", "sub"}));
  std::vector<std::string> reversed;
  for (const auto& path : list(R"({"sort_order":"desc"})"))
    reversed.push_back(fs::path(path).filename().native());
  EXPECT_EQ(reversed, std::vector<std::string>(names.rbegin(), names.rend()));
  // Only exact "desc" reverses; unknown keys sort by name.
  EXPECT_EQ(list(R"({"sort_order":"DESC","sort_by":"Size"})"), list("{}"));
}

TEST_F(ListingTest, SortsBySizeStably) {
  const auto paths = list(R"({"sort_by":"size"})");
  // Folders and the empty file (size 0) first; a link is a non-folder of its own length.
  ASSERT_EQ(paths.size(), 10u);
  std::vector<std::string> zero(paths.begin(), paths.begin() + 3);
  EXPECT_EQ(sorted(zero),
            sorted({(root / "a").native(), (root / "empty").native(), (root / "sub").native()}));
  EXPECT_EQ(paths[8], (root / "a.TXT").native());
  EXPECT_EQ(paths[9], (root / "link").native());
  // Equal keys keep the walk order in both directions.
  const auto down = list(R"({"sort_by":"size","sort_order":"desc"})");
  EXPECT_EQ(std::vector<std::string>(down.end() - 3, down.end()), zero);
}

TEST_F(ListingTest, EntryRecords) {
  const auto answer = run("list_directory", R"({"dirPath":)" + quote((root / "sub").native()) +
                                                R"(,"options":{"extensions":["md"]}})");
  struct stat st {};
  ::lstat((root / "sub/c.md").c_str(), &st);
  const std::string ms = std::to_string(st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
  ::lstat((root / "sub/deeper").c_str(), &st);
  const std::string dir_ms =
      std::to_string(st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
  EXPECT_EQ(answer, resolved(R"({"success":true,"data":[{"name":"c.md","path":)" +
                             quote((root / "sub/c.md").native()) +
                             R"(,"isDirectory":false,"size":3,"lastModified":)" + ms +
                             R"(,"extension":"md","depth":0},{"name":"deeper","path":)" +
                             quote((root / "sub/deeper").native()) +
                             R"(,"isDirectory":true,"size":0,"lastModified":)" + dir_ms +
                             R"(,"depth":0}]})"));
}

TEST_F(ListingTest, ExtensionFilter) {
  const auto names = [&](std::string_view options) {
    std::vector<std::string> out;
    for (const auto& path : list(options)) out.push_back(fs::path(path).filename().native());
    return out;
  };
  EXPECT_EQ(names(R"({"extensions":["txt"],"include_dirs":false})"),
            (std::vector<std::string>{"B.txt", "a.TXT", "b.txt"}));
  EXPECT_EQ(names(R"({"extensions":["TXT"],"include_dirs":false})"), std::vector<std::string>{});
  EXPECT_EQ(names(R"({"extensions":[".txt"],"include_dirs":false})"), std::vector<std::string>{});
  EXPECT_EQ(names(R"({"extensions":["gz"],"include_files":true,"include_dirs":false})"),
            std::vector<std::string>{"archive.tar.gz"});
}

TEST_F(ListingTest, Failures) {
  const auto failure = [&](const std::string& path) {
    return run("list_directory", R"({"dirPath":)" + quote(path) + R"(,"options":{}})");
  };
  EXPECT_EQ(failure((root / "missing").native()),
            resolved(R"({"success":false,"error":"目录不存在"})"));
  EXPECT_EQ(failure(""), resolved(R"({"success":false,"error":"目录不存在"})"));
  EXPECT_EQ(failure((root / "b.txt").native()),
            resolved(R"({"success":false,"error":"路径不是目录"})"));
  // An unreadable subfolder is cut short; given itself it fails.
  fs::create_directories(root / "locked/inner");
  fs::permissions(root / "locked", fs::perms::none);
  if (::access((root / "locked").c_str(), R_OK) != 0) {
    EXPECT_EQ(sorted(list(R"({"recursive":true})")), sorted([&] {
                auto all = found("-maxdepth 11 -path " + quoted_arg(root / "locked") +
                                 " -prune -o -print");
                all.push_back((root / "locked").native());
                return all;
              }()));
    EXPECT_EQ(failure((root / "locked").native()),
              resolved(R"({"success":false,"error":)" +
                       quote("读取目录失败: " + core::os_error_text(EACCES)) + "}"));
  }
  fs::permissions(root / "locked", fs::perms::owner_all);
}

TEST_F(ListingTest, OptionRejections) {
  const std::string dir = quote(root.native());
  const struct {
    const char* options;
    const char* reason;
  } cases[] = {
      {"null", "invalid type: null, expected struct DirectoryListOptions"},
      {R"({"extensions":null})", "invalid type: null, expected a sequence"},
      {R"({"max_depth":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"max_depth":3.0})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"recursive":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"extensions":[1]})", "invalid type: integer `1`, expected a string"},
      {R"([false,1,true,true,[],"name","asc",8])",
       "invalid length 8, expected fewer elements in array"},
      // A member's own error comes before the length.
      {R"(["x",1,true,true,[],"name","asc",8])", R"(invalid type: string "x", expected a boolean)"},
      {"[0,1,2,3,4,5,6,7]", "invalid type: integer `0`, expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(
        run("list_directory", R"({"dirPath":)" + dir + R"(,"options":)" + c.options + "}"),
        rejected(std::string("invalid args `options` for command `list_directory`: ") + c.reason));
  }
  EXPECT_EQ(run("list_directory", R"({"dirPath":)" + dir + "}"),
            rejected("invalid args `options` for command `list_directory`: command list_directory "
                     "missing required key options"));
  // Unknown members are ignored.
  EXPECT_EQ(list(R"({"hidden":true})"), list("{}"));
}

}  // namespace
}  // namespace velqo::test
