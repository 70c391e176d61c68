// The Node.js and npm search against the real Node.js of this machine, and against fake
// installations (small shell scripts that answer --version) laid out under a temporary HOME.
#include "mcp/node.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/utf8.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::mcp {
namespace {

namespace fs = std::filesystem;

// An executable script at `path` that prints `output` and exits with `code`.
void fake_program(const fs::path& path, std::string_view output, int code = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' '" << output << "'\nexit " << code << "\n";
  ::chmod(path.c_str(), 0755);
}

std::string run(const std::vector<std::string>& argv) {
  core::process::Options options;
  options.stdout_mode = core::process::Stdio::pipe;
  auto child = core::process::spawn(argv, options);
  if (!child) return "cannot start " + argv.front();
  auto output = child->wait_with_output();
  return output ? std::string(core::utf8::trim_white_space(output->out)) : "";
}

bool has(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(NodeDetection, FindsTheRealNodeAndNpm) {
  const NodeEnvironment env = detect_node_environment();
  const std::vector<fs::path> nodes = core::process::find_in_path("node");
  ASSERT_FALSE(nodes.empty()) << "the tests need node on PATH";
  EXPECT_TRUE(env.is_installed);
  EXPECT_EQ(env.error, std::nullopt);
  // Every node PATH names, one per line, as the search lists them; the first is the one run.
  std::string lines;
  for (const fs::path& node : nodes) lines += (lines.empty() ? "" : "\n") + node.string();
  EXPECT_EQ(env.node_path, lines);
  EXPECT_EQ(env.node_program, nodes.front().string());
  EXPECT_EQ(env.node_version, run({"node", "--version"}));
  ASSERT_TRUE(env.npm_path);
  EXPECT_EQ(env.npm_version, run({"npm", "--version"}));
  ASSERT_TRUE(env.npm_command);
  std::vector<std::string> argv{env.npm_command->program};
  argv.insert(argv.end(), env.npm_command->args.begin(), env.npm_command->args.end());
  argv.push_back("--version");
  EXPECT_EQ(run(argv), env.npm_version);

  const std::string answer = node_environment_json(env);
  EXPECT_TRUE(answer.starts_with(R"({"error":null,"is_installed":true,"node_path":")")) << answer;
}

class FakeHome : public ::testing::Test {
 protected:
  FakeHome() {
    env.set("HOME", home.path().string());
    env.set("XDG_DATA_HOME", (home.path() / ".local/share").string());
    // Nothing is found by name: only the fixed places of the home folder remain.
    env.set("PATH", empty.path().string());
    search.system_folders.clear();
    search.probe_timeout = std::chrono::seconds(5);
  }
  test::TempDir home;
  test::TempDir empty;
  test::ScopedEnv env;
  NodeSearch search;
};

TEST_F(FakeHome, NothingInstalledGivesTheEmptyRecord) {
  EXPECT_EQ(node_environment_json(detect_node_environment(search)),
            R"({"error":null,"is_installed":false,"node_path":null,"node_version":null,)"
            R"("npm_path":null,"npm_version":null})");
}

TEST_F(FakeHome, FindsTheVersionManagersInstallations) {
  struct Case {
    std::string_view name;
    std::vector<std::string> nodes;  // relative to HOME; the last one is the one found
  };
  const Case cases[] = {
      {"nvm, newest version",
       {".nvm/versions/node/v9.11.2/bin/node", ".nvm/versions/node/v18.2.0/bin/node"}},
      {"volta", {".volta/bin/node"}},
      {"fnm", {".fnm/aliases/default/bin/node"}},
      {"fnm under the data home", {".local/share/fnm/aliases/default/bin/node"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    fs::create_directories(home.path());
    for (const std::string& node : c.nodes) {
      fake_program(home.path() / node, "v" + node);
      fake_program((home.path() / node).parent_path() / "npm", "10.2.4");
    }
    const fs::path node = home.path() / c.nodes.back();
    const NodeEnvironment env = detect_node_environment(search);
    EXPECT_TRUE(env.is_installed);
    EXPECT_EQ(env.node_path, node.string());
    EXPECT_EQ(env.node_version, "v" + c.nodes.back());
    EXPECT_EQ(env.npm_path, (node.parent_path() / "npm").string());
    EXPECT_EQ(env.npm_version, "10.2.4");
  }
}

TEST_F(FakeHome, NodeThatDoesNotRunIsInstalledWithoutVersion) {
  fake_program(home.path() / ".volta/bin/node", "broken", 3);
  const NodeEnvironment env = detect_node_environment(search);
  EXPECT_TRUE(env.is_installed);
  EXPECT_EQ(env.node_path, (home.path() / ".volta/bin/node").string());
  EXPECT_EQ(env.node_version, std::nullopt);
}

TEST_F(FakeHome, AProbeThatHangsIsEndedAtItsLimit) {
  const fs::path node = home.path() / ".volta/bin/node";
  fs::create_directories(node.parent_path());
  std::ofstream(node) << "#!/bin/sh\nexec /bin/sleep 30\n";
  ::chmod(node.c_str(), 0755);
  search.probe_timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const NodeEnvironment env = detect_node_environment(search);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(env.is_installed);
  EXPECT_EQ(env.node_version, std::nullopt);
}

TEST_F(FakeHome, ProgramsFoundByNameAndNpmInTheFixedFolders) {
  const fs::path bin = empty.path();
  fake_program(bin / "node18", "v18.0.0");
  fake_program(bin / "yarn", "1.22.19");
  {
    test::LogCapture logs{"app::commands::node"};
    const NodeEnvironment env = detect_node_environment(search);
    // The npm lookup is given the marker itself, which it cannot take a folder from.
    EXPECT_TRUE(has(logs.lines(), "info: 尝试根据node路径查找npm: Using node18 command"));
    EXPECT_EQ(
        node_environment_json(env),
        R"({"error":null,"is_installed":true,"node_path":"Using node18 command",)"
        R"("node_version":"v18.0.0","npm_path":"Using yarn command","npm_version":"1.22.19"})");
    EXPECT_EQ(env.node_program, "node18");
    EXPECT_EQ(env.npm_command, (NpmCommand{"yarn", {}}));
  }
  // An npm in a fixed folder comes before the programs found by name.
  test::TempDir system;
  fake_program(system.path() / "npm", "10.0.0");
  search.system_folders = {system.path()};
  test::LogCapture logs{"app::commands::node"};
  const NodeEnvironment env = detect_node_environment(search);
  EXPECT_EQ(env.npm_path, (system.path() / "npm").string());
  EXPECT_EQ(env.npm_version, "10.0.0");
  EXPECT_TRUE(has(logs.lines(), "info: 找到有效的npm路径: " + (system.path() / "npm").string() +
                                    ", 版本: 10.0.0"));
}

TEST_F(FakeHome, NpmBesideNode) {
  struct Case {
    std::string_view name;
    std::string folder;  // holds node
    bool npm = false;
    int npm_code = 0;
    bool cli = false;       // lib/node_modules/npm/bin/npm-cli.js under the folder above
    std::string_view path;  // expected npm_path with {F} for the folder, {R} for its parent
    std::vector<std::string_view> logs;
  };
  const Case cases[] = {
      {"npm in the folder", "n/bin", true, 0, false, "{F}/npm", {"info: 验证npm版本成功: 10.2.4"}},
      {"a space in the folder",
       "Program Files/nodejs",
       true,
       0,
       false,
       R"({"executor": "{F}/npm", "script": ""})",
       {"info: npm路径包含空格，可能需要特殊处理: {F}/npm"}},
      {"npm fails, npm-cli.js answers",
       "n/bin",
       true,
       1,
       true,
       R"({"executor": "{F}/node", "script": "{R}/lib/node_modules/npm/bin/npm-cli.js"})",
       {"info: 找到npm-cli.js路径: {R}/lib/node_modules/npm/bin/npm-cli.js"}},
      {"a folder not named bin tries no npm-cli.js", "n/Bin", true, 1, true, "", {}},
      {"nothing there", "n/bin", false, 0, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    const fs::path folder = home.path() / c.folder;
    const fs::path node = folder / "node";
    fs::create_directories(folder);
    // This node runs a script given to it: npm-cli.js answers its version.
    std::ofstream(node)
        << "#!/bin/sh\ncase \"$1\" in *npm-cli.js) echo 9.8.7;; *) echo v1;; esac\n";
    ::chmod(node.c_str(), 0755);
    if (c.npm) fake_program(folder / "npm", "10.2.4", c.npm_code);
    if (c.cli) fake_program(folder.parent_path() / "lib/node_modules/npm/bin/npm-cli.js", "x");
    auto fill = [&](std::string_view text) {
      std::string out(text);
      for (auto [mark, value] :
           {std::pair{"{F}", folder.string()}, std::pair{"{R}", folder.parent_path().string()}}) {
        for (std::size_t at; (at = out.find(mark)) != std::string::npos;) out.replace(at, 3, value);
      }
      return out;
    };
    NodeEnvironment env;
    env.npm_path = "kept";
    test::LogCapture logs{"app::commands::node"};
    const bool found = find_npm_from_node_path(node.string(), env, search);
    EXPECT_EQ(found, !c.path.empty());
    EXPECT_EQ(env.npm_path, c.path.empty() ? "kept" : fill(c.path));
    for (std::string_view line : c.logs) EXPECT_TRUE(has(logs.lines(), fill(line))) << fill(line);
    EXPECT_TRUE(has(logs.lines(), "info: node所在目录: \"" + folder.string() + "\""));
  }
}

TEST(NpmLookup, ABareCommandNameHasNoFolder) {
  NodeEnvironment env;
  test::LogCapture logs{"app::commands::node"};
  EXPECT_FALSE(find_npm_from_node_path("node", env));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"info: 尝试根据node路径查找npm: node",
                                                    "info: node_path只是命令名，无法推导npm路径"}));
  EXPECT_EQ(env.npm_path, std::nullopt);
}

TEST(NpmLookup, ExecutorFormEscapesBackslashesThenQuotes) {
  EXPECT_EQ(executor_form(R"(C:\Program Files\nodejs\npm)", ""),
            R"({"executor": "C:\\Program Files\\nodejs\\npm", "script": ""})");
  EXPECT_EQ(executor_form(R"(/a "q"/node)", R"(\x")"),
            R"({"executor": "/a \"q\"/node", "script": "\\x\""})");
}

}  // namespace
}  // namespace velqo::mcp
