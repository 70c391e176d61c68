#include "mcp/project_build.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::mcp {
namespace {

namespace fs = std::filesystem;

struct Reported {
  std::string phase;
  std::string message;
  bool error;
  friend bool operator==(const Reported&, const Reported&) = default;
};
std::ostream& operator<<(std::ostream& out, const Reported& r) {
  return out << r.phase << ": " << r.message << (r.error ? " (error)" : "");
}

class ProjectTest : public ::testing::Test {
 protected:
  void touch(const fs::path& relative, const std::string& text = "") {
    fs::create_directories((work.path() / relative).parent_path());
    std::ofstream(work.path() / relative) << text;
  }
  Report reporter() {
    return [this](std::string_view phase, std::string_view message, bool error) {
      reports.push_back({std::string(phase), std::string(message), error});
    };
  }
  std::string read(const fs::path& relative) {
    std::ifstream in(work.path() / relative);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  test::TempDir work;
  std::vector<Reported> reports;
};

TEST_F(ProjectTest, ScanChoosesTheStartFile) {
  const struct {
    std::vector<std::string> names;
    bool typescript;
    const char* entry;
  } cases[] = {
      {{}, false, "index.js"},
      {{"app.js", "main.js"}, false, "main.js"},
      {{"server.js", "index.ts"}, true, "server.js"},
      {{"index.js", "main.ts"}, true, "main.js"},
      {{"tsconfig.json", "app.ts"}, true, "app.js"},
      {{"lib.ts/"}, true, "index.js"},
      {{"types.d.ts", "README.md"}, true, "index.js"},
      {{".ts"}, true, "index.js"},
      {{"x.tsx", "ts"}, false, "index.js"},
      {{"Index.js"}, false, "index.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    fs::remove_all(work.path() / "s");
    for (const auto& name : c.names) {
      if (name.ends_with('/'))
        fs::create_directories(work.path() / "s" / name);
      else
        touch(fs::path("s") / name);
    }
    fs::create_directories(work.path() / "s");
    const auto project = scan_server_folder(work.path() / "s");
    ASSERT_TRUE(project);
    EXPECT_EQ(project->is_typescript, c.typescript);
    EXPECT_EQ(project->entry, c.entry);
    EXPECT_EQ(project->names.size(), c.names.size());
  }
  // A name that is not UTF-8 is passed over.
  touch("s/\xff.ts");
  const auto project = scan_server_folder(work.path() / "s");
  ASSERT_TRUE(project);
  EXPECT_FALSE(project->is_typescript);
  EXPECT_EQ(scan_server_folder(work.path() / "missing").error(),
            "No such file or directory (os error 2)");
}

TEST_F(ProjectTest, NpmProgram) {
  test::LogCapture logs({"app::commands::mcp"});
  EXPECT_EQ(resolve_npm_program("  "), std::vector<std::string>{"npm"});
  // White space beyond ASCII counts too (no-break and ideographic spaces).
  EXPECT_EQ(resolve_npm_program("\u00a0\u3000"), std::vector<std::string>{"npm"});
  EXPECT_EQ(resolve_npm_program(" /opt/node/bin/npm"),
            std::vector<std::string>{" /opt/node/bin/npm"});
  // The form the detection shows for npm-cli.js, run as the program it names.
  const std::string form = R"({"executor": "/n/bin/node", "script": "/n/lib/npm-cli.js"})";
  EXPECT_EQ(resolve_npm_program(form, NpmCommand{"/n/bin/node", {"/n/lib/npm-cli.js"}}),
            (std::vector<std::string>{"/n/bin/node", "/n/lib/npm-cli.js"}));
  EXPECT_EQ(logs.texts("info"),
            (std::vector<std::string>{"npm path is empty, using system default npm",
                                      "npm path is empty, using system default npm",
                                      "Using specified npm path:  /opt/node/bin/npm",
                                      "Using specified npm path: " + form}));
}

// The runner against a real program that writes down what it was given.
TEST_F(ProjectTest, NpmRunnerArgumentsAndPath) {
  const std::vector<std::string> program = {"/bin/sh", "-c",
                                            R"(printf '%s\n' "$PATH" "$@" > out; exit 7)", "npm"};
  test::ScopedEnv env;
  env.set("PATH", "/usr/bin:/bin");
  test::LogCapture logs({"app::commands::mcp"});
  const auto code = run_npm_command(program, "install", work.path(), "/opt/node/bin/node",
                                    "https://registry.example/", nullptr);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 7);
  EXPECT_EQ(read("out"),
            "/opt/node/bin:/usr/bin:/bin\ninstall\n--registry\nhttps://registry.example/\n");
  EXPECT_EQ(logs.texts("info"),
            (std::vector<std::string>{
                "Enhancing PATH environment variable with node directory: /opt/node/bin",
                "Executing npm command: \"/bin/sh\", argument: install, working directory: " +
                    work.path().string()}));

  for (const char* blank_registry : {" \t", "\u00a0\u2003\u3000"}) {
    SCOPED_TRACE(blank_registry);
    ASSERT_TRUE(run_npm_command(program, "install", work.path(), "node", blank_registry, nullptr));
    EXPECT_EQ(read("out"), "/usr/bin:/bin\ninstall\n");
  }
  ASSERT_TRUE(run_npm_command(program, "run build", work.path(), std::nullopt,
                              "https://registry.example/", nullptr));
  EXPECT_EQ(read("out"), "/usr/bin:/bin\nrun\nbuild\n");

  env.unset("PATH");
  ASSERT_TRUE(run_npm_command(program, "ci", work.path(), "/opt/node/bin/node", {}, nullptr));
  EXPECT_EQ(read("out"), "/opt/node/bin:\nci\n");

  const auto missing =
      run_npm_command({"/nonexistent/npm"}, "install", work.path(), {}, {}, nullptr);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(ProjectTest, CompiledOutput) {
  ServerProject project;
  touch("build/index.js");
  find_compiled_output(reporter(), work.path(), project);
  EXPECT_EQ(project.entry, "build/index.js");
  project.entry = "dist/index.js";
  touch("dist/index.js");
  find_compiled_output(reporter(), work.path(), project);
  EXPECT_EQ(project.entry, "dist/index.js");
  EXPECT_EQ(reports, (std::vector<Reported>{
                         {"analyzing", "Looking for compiled output files", false},
                         {"analyzing", "Found compiled output in build/index.js", false},
                         {"analyzing", "Looking for compiled output files", false},
                         {"warning",
                          "Could not find compiled JavaScript file in any standard output "
                          "directory, installation may be incomplete",
                          true}}));
}

TEST_F(ProjectTest, PythonProjects) {
  const struct {
    const char* what;
    std::optional<std::string> toml;
    const char* entry;
    const char* name;
    std::vector<std::string> messages;
  } cases[] = {
      {"no pyproject.toml", std::nullopt, "index.js", "", {}},
      {"no name", "[project]\nversion = \"1\"\n", "index.js", "", {}},
      {"not an mcp server",
       "[project]\nname = \"tools\"\n",
       "index.js",
       "tools",
       {"Detected Python project: tools"}},
      {"the name pattern matches the end of a longer key",
       "[tool]\nmodule_name = \"x\"\n[project]\nname = \"mcp-server-y\"\n",
       "index.js",
       "x",
       {"Detected Python project: x"}},
      {"scripts section",
       "[project]\nname = \"mcp-server-fetch\"\n\n[project.scripts]\nmcp-server-fetch = "
       "\"mcp_server_fetch:main\"\n\n[build-system]\nrequires = [\"hatchling\"]\n",
       "mcp_server_fetch.py",
       "mcp-server-fetch",
       {"Detected Python project: mcp-server-fetch", "Found Python MCP server: mcp-server-fetch",
        "Using Python entry point: mcp_server_fetch.py"}},
      {"section at the end, target without a colon",
       "[project]\nname = \"mcp-server-ünï\"\n[project.scripts]\nrun_ü = \"srv\"\n",
       "srv.py",
       "mcp-server-ünï",
       {"Detected Python project: mcp-server-ünï", "Found Python MCP server: mcp-server-ünï",
        "Using Python entry point: srv.py"}},
      {"section without a script",
       "[project]\nname = \"mcp-server-a\"\n[project.scripts]\n\n",
       "index.js",
       "mcp-server-a",
       {"Detected Python project: mcp-server-a", "Found Python MCP server: mcp-server-a"}},
      {"$ is the end of the text only",
       "[project]\nname = \"mcp-server-b\"\n[project.scripts]\n",
       "index.js",
       "mcp-server-b",
       {"Detected Python project: mcp-server-b", "Found Python MCP server: mcp-server-b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(work.path() / "pyproject.toml");
    if (c.toml) touch("pyproject.toml", *c.toml);
    reports.clear();
    ServerProject project;
    analyze_python_project(reporter(), work.path(), project);
    EXPECT_EQ(project.entry, c.entry);
    EXPECT_EQ(project.project_name, c.name);
    std::vector<Reported> expected;
    for (const auto& m : c.messages) expected.push_back({"analyzing", m, false});
    EXPECT_EQ(reports, expected);
  }

  touch("pyproject.toml", "name = \"\xff\"");
  reports.clear();
  ServerProject project;
  analyze_python_project(reporter(), work.path(), project);
  EXPECT_EQ(reports, (std::vector<Reported>{{"warning",
                                             "Error parsing pyproject.toml: stream did not "
                                             "contain valid UTF-8",
                                             true}}));
}

}  // namespace
}  // namespace velqo::mcp
