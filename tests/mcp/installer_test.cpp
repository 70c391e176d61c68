#include "mcp/installer.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "core/exit_hooks.hpp"
#include "core/json_read.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "mcp/archive_maker.hpp"
#include "mcp/install_progress.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Event {
  std::string phase;
  std::string message;
  std::int64_t percent;
  bool error;
  friend bool operator==(const Event&, const Event&) = default;
};
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << e.phase << " " << e.percent << (e.error ? " error: " : ": ") << e.message;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The real detection of Node.js and npm.
core::Result<NodeEnvironment> node_on_machine() {
  NodeEnvironment env = detect_node_environment();
  if (!env.is_installed) return std::unexpected(std::string("node and npm must be installed"));
  return env;
}

class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() {
    shell.add_window("main");
    // npm's own chatter stays out of the way, and nothing asks the registry for audits.
    env.set("npm_config_audit", "false");
    env.set("npm_config_fund", "false");
    env.set("npm_config_update_notifier", "false");
  }

  Installer installer(NodeDetection detect = node_on_machine) {
    return Installer{shell, runtime, registry, std::move(detect), servers};
  }

  // Zips a folder with Info-ZIP, under one top folder as a downloaded package has.
  core::json::Bytes zip_folder(const fs::path& folder) {
    const fs::path zip = work.path() / "package.zip";
    fs::remove(zip);
    const std::string cmd = "cd '" + folder.parent_path().string() + "' && zip -q -r '" +
                            zip.string() + "' '" + folder.filename().string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "zip (Info-ZIP) must be installed";
    std::ifstream in(zip, std::ios::binary);
    return core::json::Bytes((std::istreambuf_iterator<char>(in)), {});
  }
  core::json::Bytes zip_entries(const std::vector<test::ArchiveEntry>& entries) {
    const fs::path zip = work.path() / "entries.zip";
    fs::remove(zip);
    test::write_archive(zip, test::ArchiveFormat::zip, entries);
    std::ifstream in(zip, std::ios::binary);
    return core::json::Bytes((std::istreambuf_iterator<char>(in)), {});
  }
  fs::path source(const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path dir = work.path() / "src" / name;
    for (const auto& [path, text] : files) {
      fs::create_directories((dir / path).parent_path());
      std::ofstream(dir / path) << text;
    }
    return dir;
  }

  // The events of one server, in order, with their local numbers checked to count 1, 2, 3...
  // (again from 1 after a cancellation record).
  std::vector<Event> events(const std::string& id) {
    std::vector<Event> out;
    std::uint64_t expected_local = 1;
    for (const auto& e : shell.events()) {
      if (e.name != "installation-progress-" + id) continue;
      const auto v = core::json::parse(e.payload);
      EXPECT_TRUE(v) << e.payload;
      if (!v) continue;
      const auto* local = v->find("local_id");
      if (local != nullptr && !local->is_null()) {
        EXPECT_EQ(local->as_unsigned(), expected_local++) << e.payload;
      } else {
        expected_local = 1;  // a cancellation removes the counter
      }
      out.push_back({v->find("phase")->as_string(), v->find("message")->as_string(),
                     v->find("percent")->kind() == core::json::Kind::signed_int
                         ? v->find("percent")->as_signed()
                         : static_cast<std::int64_t>(v->find("percent")->as_unsigned()),
                     v->find("error")->as_bool()});
    }
    return out;
  }

  // Starts installing, as `id`, a package whose own install script runs for a minute, and
  // waits until npm has started that script; gives the script's process id (0 when it never
  // ran).
  pid_t start_slow_install(const std::string& id, std::future<core::Answer>& done) {
    const fs::path src = source(
        "slow", {{"package.json",
                  R"({"name":"slow","scripts":{"install":"echo $$ > script.pid; sleep 60"}})"}});
    done = std::async(std::launch::async, [this, id, data = zip_folder(src)] {
      return install_mcp_server(installer(), id, data, std::nullopt, std::nullopt);
    });
    const fs::path pid_file = servers / id / "script.pid";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(pid_file) || !read_text(pid_file).ends_with('\n')) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "npm never ran the install script";
        return 0;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::stoi(read_text(pid_file));
  }

  test::TempDir work;
  test::ScopedEnv env;
  fs::path servers = work.path() / "data" / "mcp-servers";
  platform::HeadlessShell shell;
  InstallRegistry registry;
  core::Runtime runtime;  // last: its jobs end before what they use goes
};

const Event kPrepare{"prepare", "Preparing installation directory...", -1, false};
const Event kSaving{"saving", "Saving downloaded data...", -1, false};
const Event kSaved{"saving", "Archive file saved successfully", -1, false};
const Event kExtracting{"extracting", "Extracting archive file...", -1, false};
const Event kExtracted{"extracting", "Archive file extracted successfully", -1, false};
const Event kComplete{"complete", "Installation completed successfully", 100, false};

TEST_F(InstallerTest, PlainPackage) {
  test::LogCapture logs({"app::commands::mcp"});
  const auto answer = install_mcp_server(
      installer(), "plain",
      zip_entries({test::folder_entry("pkg/"), test::file_entry("pkg/index.js", "ok")}), "ignored",
      std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  const fs::path dir = servers / "plain";
  EXPECT_EQ(*answer, R"({"projectName":"","serverDir":")" + dir.string() + R"(","serverPath":")" +
                         (dir / "index.js").string() + R"(","success":true})");
  EXPECT_EQ(events("plain"),
            (std::vector<Event>{kPrepare, kSaving, kSaved, kExtracting, kExtracted, kComplete}));
  EXPECT_FALSE(fs::exists(dir / "temp-archive.zip"));
  EXPECT_EQ(read_text(dir / "index.js"), "ok");
  const auto lines = logs.texts("info");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "MCP server directory: " + servers.string());
  EXPECT_TRUE(lines[0].starts_with("Server plain progress: prepare - ["));
  EXPECT_TRUE(lines[0].ends_with(":1] Preparing installation directory...")) << lines[0];
  EXPECT_EQ(registry.counter("plain"), 6u);

  // A single entry keeps its folder; the answer names a start file that is not there.
  const auto single =
      install_mcp_server(installer(), "single", zip_entries({test::file_entry("pkg/index.js")}),
                         std::nullopt, std::nullopt);
  ASSERT_TRUE(single);
  EXPECT_TRUE(fs::exists(servers / "single" / "pkg" / "index.js"));
  EXPECT_NE(single->find(R"("serverPath":")" + (servers / "single" / "index.js").string()),
            std::string::npos);
}

TEST_F(InstallerTest, RefusedIdsTouchNothing) {
  for (const std::string& id :
       std::vector<std::string>{"", ".", "..", "a/b", "..\\x", std::string("a\0b", 3), "/abs"}) {
    SCOPED_TRACE(id);
    const auto answer = install_mcp_server(installer(), id, zip_entries({test::file_entry("a")}),
                                           std::nullopt, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Invalid server ID ")) << answer.error();
    EXPECT_FALSE(uninstall_mcp_server(installer(), id));
  }
  EXPECT_FALSE(fs::exists(servers));
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(InstallerTest, Failures) {
  auto answer = install_mcp_server(installer(), "empty", {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed to extract archive file: ")) << answer.error();
  EXPECT_TRUE(fs::exists(servers / "empty" / "temp-archive.zip"));
  EXPECT_EQ(events("empty"), (std::vector<Event>{kPrepare, kSaving, kSaved, kExtracting}));

  answer = install_mcp_server(installer(), "badjson",
                              zip_entries({test::file_entry("package.json", "{\"a\":")}),
                              std::nullopt, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed to parse package.json: ")) << answer.error();

  std::ofstream(work.path() / "blocker") << "a file where the folder should be";
  Installer blocked = installer();
  blocked.servers_dir = work.path() / "blocker" / "mcp-servers";
  answer = install_mcp_server(blocked, "x", {}, std::nullopt, std::nullopt);
  EXPECT_EQ(answer.error(), "Failed to create server directory: Not a directory (os error 20)");
}

TEST_F(InstallerTest, NodeNotUsable) {
  const auto manifest = zip_entries({test::file_entry("package.json", "{}")});
  const struct {
    const char* id;
    NodeDetection detect;
    const char* error;
    Event last;
  } cases[] = {
      {"none", [] { return core::Result<NodeEnvironment>(NodeEnvironment{}); },
       "Node environment not detected",
       Event{"error", "Node environment not detected, cannot install dependencies", -1, true}},
      {"broken",
       []() -> core::Result<NodeEnvironment> { return std::unexpected(std::string("boom")); },
       "Failed to detect Node environment: boom",
       Event{"error", "Failed to detect Node environment: boom", -1, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto answer =
        install_mcp_server(installer(c.detect), c.id, manifest, std::nullopt, std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer,
              std::string(R"({"error":")") + c.error + R"(","npm_error":true,"success":false})");
    const auto seen = events(c.id);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), c.last);
  }

  // The second detection decides: a failure there sends no event.
  int calls = 0;
  const auto answer = install_mcp_server(installer([&]() -> core::Result<NodeEnvironment> {
                                           if (calls++ == 0) {
                                             NodeEnvironment env;
                                             env.is_installed = true;
                                             env.node_version = "v1";
                                             return env;
                                           }
                                           return std::unexpected(std::string("gone"));
                                         }),
                                         "second", manifest, std::nullopt, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      *answer,
      R"({"error":"Failed to get Node environment information: gone","npm_error":true,"success":false})");
  EXPECT_EQ(events("second").back(),
            (Event{"installing", "Detected Node environment version: v1", -1, false}));
}

// A real npm install: the package's own install scripts run, with the registry the page named.
TEST_F(InstallerTest, RealNpmInstall) {
  const fs::path src = source(
      "pkg",
      {{"package.json", R"({"name":"srv","version":"1.0.0","scripts":{"postinstall":")" +
                            std::string("node -e \\\"require('fs').writeFileSync('registry.txt', "
                                        "process.env.npm_config_registry)\\\"") +
                            R"("}})"},
       {"server.js", "console.log('hi')"}});
  const auto answer = install_mcp_server(installer(), "real", zip_folder(src), std::nullopt,
                                         "http://127.0.0.1:9/registry/");
  ASSERT_TRUE(answer) << answer.error();
  const fs::path dir = servers / "real";
  EXPECT_NE(answer->find(R"("serverPath":")" + (dir / "server.js").string()), std::string::npos);
  EXPECT_EQ(read_text(dir / "registry.txt"), "http://127.0.0.1:9/registry/");
  const auto seen = events("real");
  ASSERT_GE(seen.size(), 11u);
  EXPECT_EQ(seen[5], (Event{"installing", "Installing dependencies for serverDir " + dir.string(),
                            -1, false}));
  EXPECT_EQ(seen[6], (Event{"installing", "Detecting Node.js environment...", -1, false}));
  EXPECT_TRUE(seen[7].message.starts_with("Detected Node environment version: v")) << seen[7];
  EXPECT_EQ(seen[8], (Event{"installing", "Using npm to install dependencies", -1, false}));
  EXPECT_EQ(seen[9],
            (Event{"installing", "Successfully installed dependencies using npm", -1, false}));
  EXPECT_EQ(seen[10], kComplete);

  // A blank registry gives npm no registry option; a failing script is a warning.
  const fs::path failing =
      source("failing", {{"package.json", R"({"name":"f","scripts":{"postinstall":"exit 3"}})"}});
  const auto warned =
      install_mcp_server(installer(), "failing", zip_folder(failing), std::nullopt, " ");
  ASSERT_TRUE(warned) << warned.error();
  const auto failing_events = events("failing");
  ASSERT_GE(failing_events.size(), 2u);
  const Event& warning = failing_events[failing_events.size() - 2];
  EXPECT_EQ(warning.phase, "warning");
  EXPECT_TRUE(warning.error);
  EXPECT_TRUE(warning.message.starts_with("npm install exited with code ")) << warning;
  EXPECT_TRUE(warning.message.ends_with(", continuing...")) << warning;
  EXPECT_EQ(failing_events.back(), kComplete);
}

// TypeScript: the build script through npm, or the compiler the project itself installed.
TEST_F(InstallerTest, TypeScriptProjects) {
  const std::string typescript =
      (fs::path(VELQO_MCP_FIXTURES_DIR) / "node_modules" / "typescript").string();
  ASSERT_TRUE(fs::exists(typescript)) << "run scripts/deps.sh test (npm ci in tests/mcp/fixtures)";
  const std::string ts = "const greeting: string = 'hi';\nconsole.log(greeting);\n";

  // No build script: npx --no-install tsc, with the compiler from the project's own dependencies.
  const fs::path plain =
      source("ts", {{"package.json", R"({"name":"ts","devDependencies":{"typescript":"file:)" +
                                         typescript + R"("}})"},
                    {"tsconfig.json", "{}"},
                    {"index.ts", ts}});
  auto answer =
      install_mcp_server(installer(), "ts", zip_folder(plain), std::nullopt, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  const fs::path dir = servers / "ts";
  EXPECT_TRUE(fs::exists(dir / "dist" / "index.js"));
  EXPECT_NE(answer->find(R"("serverPath":")" + dir.string() + "/dist/index.js"), std::string::npos)
      << *answer;
  auto seen = events("ts");
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(std::vector<Event>(seen.end() - 5, seen.end()),
            (std::vector<Event>{
                {"building", "Compiling TypeScript files using npm and tsc", -1, false},
                {"building", "Successfully completed TypeScript compilation using tsc", -1, false},
                {"analyzing", "Looking for compiled output files", -1, false},
                {"warning",
                 "Could not find compiled JavaScript file in any standard output directory, "
                 "installation may be incomplete",
                 -1, true},
                kComplete}));

  // With a build script.
  const fs::path built = source(
      "tsb", {{"package.json",
               R"({"name":"tsb","scripts":{"build":"tsc"},"devDependencies":{"typescript":"file:)" +
                   typescript + R"("}})"},
              {"tsconfig.json", R"({"compilerOptions":{"outDir":"build","target":"es2017"}})"},
              {"main.ts", ts}});
  answer = install_mcp_server(installer(), "tsb", zip_folder(built), std::nullopt, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find(R"("serverPath":")" + (servers / "tsb").string() + "/build/main.js"),
            std::string::npos)
      << *answer;
  seen = events("tsb");
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(
      std::vector<Event>(seen.end() - 5, seen.end()),
      (std::vector<Event>{{"building", "Starting TypeScript build process using npm", -1, false},
                          {"building", "Successfully completed build using npm", -1, false},
                          {"analyzing", "Looking for compiled output files", -1, false},
                          {"analyzing", "Found compiled output in build/main.js", -1, false},
                          kComplete}));

  // No compiler in the project: nothing is fetched, the compilation fails with a warning.
  const fs::path bare = source("tsn", {{"package.json", R"({"name":"tsn"})"}, {"index.ts", ts}});
  answer = install_mcp_server(installer(), "tsn", zip_folder(bare), std::nullopt, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(fs::exists(servers / "tsn" / "dist"));
  seen = events("tsn");
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[seen.size() - 4].phase, "warning");
  EXPECT_TRUE(seen[seen.size() - 4].message.starts_with("TypeScript compilation exited with code "))
      << seen[seen.size() - 4];
}

TEST_F(InstallerTest, PythonProject) {
  const fs::path src =
      source("py", {{"pyproject.toml",
                     "[project]\nname = \"mcp-server-time\"\n[project.scripts]\nmcp-server-time = "
                     "\"mcp_server_time:main\"\n"},
                    {"mcp_server_time.py", "print('t')"}});
  const auto answer =
      install_mcp_server(installer(), "py", zip_folder(src), std::nullopt, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"projectName":"mcp-server-time","serverDir":")" +
                         (servers / "py").string() + R"(","serverPath":")" +
                         (servers / "py" / "mcp_server_time.py").string() + R"(","success":true})");
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // A zombie waiting for whoever adopted it has stopped running all the same.
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}
// Whether the process is gone, or goes within a few seconds (a killed process takes a moment).
bool ends_soon(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A cancel in the middle of npm install ends npm and what it started, rejects the install call
// and removes the folder.
TEST_F(InstallerTest, CancelDuringNpmInstall) {
  std::future<core::Answer> done;
  const pid_t script = start_slow_install("slow", done);
  ASSERT_NE(script, 0);
  const fs::path dir = servers / "slow";

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(cancel_mcp_installation(installer(), "slow"),
            R"({"message":"Installation cancelled"})");
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), std::unexpected(std::string("Installation cancelled")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(ends_soon(script));

  const auto seen = events("slow");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (Event{"error", "Installation cancelled by user", -1, true}));
  const std::string last = shell.events().back().payload;
  EXPECT_NE(last.find(R"("debug_id":null,"local_id":null,"cancelled":true})"), std::string::npos)
      << last;
  EXPECT_EQ(registry.counter("slow"), std::nullopt);

  const auto gone_by = std::chrono::steady_clock::now() + 5s;
  while (fs::exists(dir) && std::chrono::steady_clock::now() < gone_by)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(servers));
}

TEST_F(InstallerTest, CancelWithoutInstallationAndUninstall) {
  ASSERT_TRUE(install_mcp_server(installer(), "done", zip_entries({test::file_entry("index.js")}),
                                 std::nullopt, std::nullopt));
  EXPECT_EQ(uninstall_mcp_server(installer(), "never"),
            R"({"error":"Server directory not found","success":true})");
  test::LogCapture logs({"app::commands::mcp"});
  EXPECT_EQ(cancel_mcp_installation(installer(), "done"),
            R"({"message":"Installation cancelled"})");
  EXPECT_TRUE(fs::exists(servers / "done"));  // still there during the first second
  const auto gone_by = std::chrono::steady_clock::now() + 5s;
  while (fs::exists(servers / "done") && std::chrono::steady_clock::now() < gone_by)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(servers / "done"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(logs.texts("info"),
            (std::vector<std::string>{"Cancelling MCP server installation: done",
                                      "Deleted server directory for cancelled installation: " +
                                          (servers / "done").string()}));

  // An id with a dot: the event name is refused, nothing is sent, and nothing deleted outside.
  EXPECT_EQ(cancel_mcp_installation(installer(), ".."), R"({"message":"Installation cancelled"})");

  ASSERT_TRUE(install_mcp_server(installer(), "again", zip_entries({test::file_entry("index.js")}),
                                 std::nullopt, std::nullopt));
  EXPECT_EQ(uninstall_mcp_server(installer(), "again"), R"({"success":true})");
  EXPECT_FALSE(fs::exists(servers / "again"));
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(fs::exists(servers));
  EXPECT_TRUE(fs::exists(work.path() / "data"));
}

// Installations of one id run one after the other; one that begins after a cancellation keeps
// its folder.
TEST_F(InstallerTest, OneInstallationOfAnIdAtATime) {
  std::future<core::Answer> first;
  ASSERT_NE(start_slow_install("same", first), 0);
  const fs::path dir = servers / "same";
  const auto plain = zip_entries({test::file_entry("main.js", "second")});
  const std::size_t before = events("same").size();
  auto second = std::async(std::launch::async, [&] {
    return install_mcp_server(installer(), "same", plain, std::nullopt, std::nullopt);
  });
  EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(events("same").size(), before);  // the second has not begun

  ASSERT_TRUE(cancel_mcp_installation(installer(), "same"));
  EXPECT_EQ(first.get(), std::unexpected(std::string("Installation cancelled")));
  const auto answer = second.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find("main.js"), std::string::npos) << *answer;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(read_text(dir / "main.js"), "second");
  EXPECT_EQ(events("same").back(), kComplete);
}

// The program's quick exit ends npm and what it started, though they run in groups of their own.
TEST_F(InstallerTest, QuickExitEndsTheChildren) {
  std::future<core::Answer> done;
  const pid_t script = start_slow_install("exiting", done);
  ASSERT_NE(script, 0);
  core::run_exit_hooks();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ends_soon(script));
}

}  // namespace
}  // namespace velqo::mcp
