// The MCP commands against real servers from npm (tests/peers): server-everything over stdio and
// over HTTP with server-sent events, server-filesystem, and small servers written with the
// official SDK (three pages of tools, a tool that never answers, no tools at all).
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_fixture.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "core/random.hpp"
#include "mcp/state.hpp"
#include "support/log_capture.hpp"
#include "support/peer.hpp"
#include "support/scoped_env.hpp"

namespace velqo::mcp {
namespace {

namespace json = core::json;
using namespace std::chrono_literals;

const std::string peers = VELQO_PEERS_DIR;
const std::string modules = peers + "/node_modules/@modelcontextprotocol/";
const std::string everything = modules + "server-everything/dist/index.js";

// A word no other process has on its command line, to find the session's processes by.
std::string marker() {
  return "velqo-mcp-" + core::random::hex_token(8);
}

// Processes whose command line holds the text (this test's own excepted).
int processes_with(const std::string& text) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  for (dirent* e; proc && (e = ::readdir(proc));) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream file(std::string("/proc/") + e->d_name + "/cmdline");
    std::stringstream content;
    content << file.rdbuf();
    if (content.str().find(text) != std::string::npos) ++count;
  }
  if (proc) ::closedir(proc);
  return count;
}

// The tool names a server's README lists under its tools header.
std::set<std::string> documented_tools(const std::string& file, const std::string& header,
                                       const std::regex& item) {
  std::ifstream in(file);
  std::set<std::string> names;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) {
      inside = line == header;
      continue;
    }
    std::smatch m;
    if (inside && std::regex_search(line, m, item)) names.insert(m[1]);
  }
  return names;
}

std::string config_text(const std::string& command, const std::vector<std::string>& args) {
  core::json::Writer w;
  w.begin_object().member("command", command).member("args", args).end_object();
  return std::move(w).take();
}

std::string start_args(const std::string& id, const std::string& mode, const std::string& config) {
  return R"({"id":")" + id + R"(","source":0,"transportMode":")" + mode + R"(","config":)" +
         config + "}";
}

class Commands : public test::AppFixture {
 protected:
  platform::CallAnswer slow_call(std::string command, std::string_view args) {
    auto pending = shell.call(std::move(command), args, "main");
    return answer_of(pending, 60s);
  }
  json::Value resolved_json(const platform::CallAnswer& answer) {
    EXPECT_TRUE(is_resolved(answer)) << answer;
    auto v = json::parse(answer.json);
    return v ? std::move(*v) : json::Value();
  }
  std::vector<std::string> tool_names(const std::string& id) {
    const json::Value tools = resolved_json(slow_call("get_mcp_tools", R"({"id":")" + id + "\"}"));
    std::vector<std::string> names;
    if (const json::Value* list = tools.find("tools"); list && list->kind() == json::Kind::array)
      for (const json::Value& t : list->as_array()) names.push_back(t.find("name")->as_string());
    return names;
  }
  platform::CallAnswer call_tool(const std::string& id, const std::string& name,
                                 const std::string& params) {
    return slow_call("call_mcp_tool",
                     R"({"id":")" + id + R"(","name":")" + name + R"(","params":)" + params + "}");
  }
};

TEST_F(Commands, EverythingOverStdioListsCallsAndStops) {
  const std::string mark = marker();
  // "node" is replaced by the node that the Node.js search finds.
  EXPECT_EQ(slow_call("start_mcp_server",
                      start_args("ev", "stdio", config_text("node", {everything, "stdio", mark}))),
            resolved(R"({"success":true})"));
  EXPECT_EQ(processes_with(mark), 1);

  const std::vector<std::string> names = tool_names("ev");
  const std::set<std::string> documented = documented_tools(
      modules + "server-everything/dist/docs/features.md", "## Tools", std::regex("^- `([^`]+)`"));
  ASSERT_GE(names.size(), 10u);
  for (const std::string& name : names) EXPECT_TRUE(documented.count(name)) << name;
  const json::Value tools = resolved_json(slow_call("get_mcp_tools", R"({"id":"ev"})"));
  EXPECT_EQ(json::to_string(tools.find("tools")->as_array().front()),
            R"({"description":"Echoes back the input string","input_schema":{"$schema":)"
            R"("http://json-schema.org/draft-07/schema#","properties":{"message":{"description":)"
            R"("Message to echo","type":"string"}},"required":["message"],"type":"object"},)"
            R"("name":"echo"})");

  struct Case {
    std::string name;
    std::string params;
    std::string answer;  // a regular expression over the whole answer
  };
  const Case cases[] = {
      {"echo", R"({"message":"héllo"})",
       R"(\{"result":\{"content":\[\{"text":"Echo: héllo","type":"text"\}\]\},"success":true\})"},
      {"get-tiny-image", "{}",
       R"(\{"result":\{"content":\[\{"text":"[^"]+","type":"text"\},\{"data":"iVBOR[^"]+",)"
       R"("mimeType":"image/png","type":"image"\},\{"text":"[^"]+","type":"text"\}\]\},)"
       R"("success":true\})"},
      {"get-resource-reference", R"({"resourceType":"Text","resourceId":2})",
       R"(.*\{"resource":\{"mime_type":"text/plain","text":"Resource 2: [^"]+",)"
       R"("uri":"demo://resource/dynamic/text/2"\},"type":"resource"\}.*"success":true\})"},
      {"get-resource-reference", R"({"resourceType":"Blob","resourceId":3})",
       R"(.*\{"resource":\{"blob":"[A-Za-z0-9+/=]+","mime_type":"[^"]+",)"
       R"("uri":"demo://resource/dynamic/blob/3"\},"type":"resource"\}.*)"},
      {"get-annotated-message", R"({"messageType":"error","includeImage":true})",
       R"(\{"result":\{"content":\[\{"annotations":\{"audience":\["user","assistant"\],)"
       R"("priority":1(\.0)?\},"text":"Error: Operation failed","type":"text"\},)"
       R"(\{"annotations":\{[^}]*\},"data":"[^"]+","mimeType":"image/png","type":"image"\}\]\},)"
       R"("success":true\})"},
      // A tool that fails still answers: the flag is in the result.
      {"get-sum", R"({"a":"x","b":2})",
       R"(\{"result":\{"content":\[\{"text":"[^"]*","type":"text"\}\],"isError":true\},)"
       R"("success":true\})"},
      // params that are not an object send no arguments, which echo refuses.
      {"echo", "[1]", R"(.*"isError":true\},"success":true\})"},
      {"no-such-tool", "{}", R"(.*"isError":true\},"success":true\})"},
  };
  for (const Case& c : cases) {
    const platform::CallAnswer answer = call_tool("ev", c.name, c.params);
    EXPECT_TRUE(is_resolved(answer));
    EXPECT_TRUE(std::regex_match(answer.json, std::regex(c.answer))) << c.name << ": " << answer;
  }

  EXPECT_EQ(call("stop_mcp_server", R"({"id":"ev"})"), resolved(R"({"success":true})"));
  EXPECT_EQ(processes_with(mark), 0);
  EXPECT_EQ(call("stop_mcp_server", R"({"id":"ev"})"),
            resolved(R"({"error":"MCP client with ID ev not found","success":false})"));
  EXPECT_EQ(slow_call("get_mcp_tools", R"({"id":"ev"})"),
            resolved(R"({"error":"MCP client ev not found","success":false})"));
  EXPECT_EQ(call_tool("ev", "echo", "{}"),
            resolved(R"({"error":"Tool call failed: MCP client with ID ev not found",)"
                     R"("success":false})"));
}

TEST_F(Commands, FilesystemServerReadsItsFolder) {
  test::TempDir dir;
  std::ofstream(dir.path() / "note.txt") << "first line\n";
  const std::string mark = marker();
  ASSERT_EQ(slow_call("start_mcp_server",
                      start_args("files", "stdio",
                                 config_text("node", {modules + "server-filesystem/dist/index.js",
                                                      dir.path().string(), mark}))),
            resolved(R"({"success":true})"));
  const std::vector<std::string> names = tool_names("files");
  const std::set<std::string> documented = documented_tools(
      modules + "server-filesystem/README.md", "### Tools", std::regex(R"(^- \*\*([a-z_]+)\*\*)"));
  ASSERT_GE(documented.size(), 10u);
  for (const std::string& name : documented)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

  const std::string path = json::quote((dir.path() / "note.txt").string());
  EXPECT_EQ(call_tool("files", "read_text_file", R"({"path":)" + path + "}"),
            resolved(R"({"result":{"content":[{"text":"first line\n","type":"text"}]},)"
                     R"("success":true})"));
  const platform::CallAnswer outside =
      call_tool("files", "read_text_file", R"({"path":"/etc/hostname"})");
  EXPECT_TRUE(outside.json.find(R"("isError":true)") != std::string::npos) << outside;
  EXPECT_EQ(call("stop_mcp_server", R"({"id":"files"})"), resolved(R"({"success":true})"));
  EXPECT_EQ(processes_with(mark), 0);
}

TEST_F(Commands, EverythingOverServerSentEvents) {
  test::Peer server({"node", peers + "/everything_sse.mjs"});
  const std::string url =
      "http://127.0.0.1:" + std::to_string(server.number("listening on ")) + "/sse";
  EXPECT_EQ(
      slow_call("start_mcp_server", start_args("web", "http_sse", R"({"url":")" + url + "\"}")),
      resolved(R"({"success":true})"));
  const std::set<std::string> documented = documented_tools(
      modules + "server-everything/dist/docs/features.md", "## Tools", std::regex("^- `([^`]+)`"));
  const std::vector<std::string> names = tool_names("web");
  ASSERT_GE(names.size(), 10u);
  for (const std::string& name : names) EXPECT_TRUE(documented.count(name)) << name;
  // Calls one after another on the one stream.
  for (int i = 0; i < 20; ++i) {
    const std::string text = "n" + std::to_string(i);
    EXPECT_EQ(call_tool("web", "echo", R"({"message":")" + text + "\"}"),
              resolved(R"({"result":{"content":[{"text":"Echo: )" + text +
                       R"(","type":"text"}]},"success":true})"));
  }
  EXPECT_EQ(call("stop_mcp_server", R"({"id":"web"})"), resolved(R"({"success":true})"));
  EXPECT_EQ(call_tool("web", "echo", "{}"),
            resolved(R"({"error":"Tool call failed: MCP client with ID web not found",)"
                     R"("success":false})"));
}

TEST_F(Commands, TheToolListComesWholeFromEveryPage) {
  ASSERT_EQ(
      slow_call("start_mcp_server",
                start_args("paged", "stdio", config_text("node", {peers + "/paged_server.mjs"}))),
      resolved(R"({"success":true})"));
  EXPECT_EQ(tool_names("paged"), (std::vector<std::string>{"one", "two", "three", "slow", "hang"}));
  const json::Value tools = resolved_json(slow_call("get_mcp_tools", R"({"id":"paged"})"));
  EXPECT_EQ(json::to_string(tools.find("tools")->as_array().front()),
            R"({"description":"first","input_schema":{"properties":{"ms":{"type":"number"}},)"
            R"("type":"object"},"name":"one"})");
  EXPECT_EQ(call("stop_mcp_server", R"({"id":"paged"})"), resolved(R"({"success":true})"));
}

TEST_F(Commands, AStartWhoseToolListFailsLeavesNothing) {
  const std::string mark = marker();
  std::string printed;
  platform::CallAnswer answer;
  printed = test::captured_stdout([&] {
    answer = slow_call(
        "start_mcp_server",
        start_args("bare", "stdio",
                   config_text("node", {peers + "/paged_server.mjs", "--no-tools", mark})));
  });
  EXPECT_EQ(answer,
            resolved(R"({"error":"Failed to list tools: MCP error -32601: Method not found",)"
                     R"("success":false})"));
  EXPECT_NE(printed.find("Stopped MCP server success with ID: bare \n资源清理成功\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(processes_with(mark), 0);
  EXPECT_EQ(slow_call("get_mcp_tools", R"({"id":"bare"})"),
            resolved(R"({"error":"MCP client bare not found","success":false})"));
}

TEST_F(Commands, ASecondStartOfAnIdentifierEndsTheFirstServer) {
  const std::string first = marker();
  const std::string second = marker();
  ASSERT_EQ(slow_call("start_mcp_server",
                      start_args("twice", "stdio",
                                 config_text("node", {peers + "/paged_server.mjs", first}))),
            resolved(R"({"success":true})"));
  std::string printed = test::captured_stdout([&] {
    EXPECT_EQ(slow_call("start_mcp_server",
                        start_args("twice", "stdio",
                                   config_text("node", {peers + "/paged_server.mjs", second}))),
              resolved(R"({"success":true})"));
  });
  EXPECT_NE(
      printed.find("Current MCP client IDs:\n  - twice\nsame client exists, stopping twice\n"),
      std::string::npos)
      << printed;
  EXPECT_EQ(processes_with(first), 0);
  EXPECT_EQ(processes_with(second), 1);
  // Identifiers are compared exactly.
  EXPECT_EQ(call("stop_mcp_server", R"({"id":"Twice"})"),
            resolved(R"({"error":"MCP client with ID Twice not found","success":false})"));
  EXPECT_EQ(call("stop_mcp_server", R"({"id":"twice"})"), resolved(R"({"success":true})"));
  EXPECT_EQ(processes_with(second), 0);
}

TEST_F(Commands, NpxIsTakenFromBesideTheNpmFound) {
  const std::string mark = marker();
  test::LogCapture logs{"app::mcp"};
  ASSERT_EQ(
      slow_call(
          "start_mcp_server",
          start_args("npx", "stdio",
                     config_text("npx", {"-c", "node " + peers + "/paged_server.mjs " + mark}))),
      resolved(R"({"success":true})"));
  const std::vector<std::string> lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("info: 使用完整NPX路径: /") && lines[0].ends_with("/npx"))
      << lines[0];
  EXPECT_EQ(tool_names("npx").size(), 5u);
  // npx runs the server through a shell: all of them go with the session.
  EXPECT_GE(processes_with(mark), 1);
  EXPECT_EQ(call("stop_mcp_server", R"({"id":"npx"})"), resolved(R"({"success":true})"));
  EXPECT_EQ(processes_with(mark), 0);
}

TEST_F(Commands, TheServerGetsTheConfiguredEnvironment) {
  test::ScopedEnv env;
  env.set("VELQO_INHERITED", "kept");
  env.set("VELQO_REPLACED", "old");
  const std::string config =
      R"({"command":"env","args":["node",)" + json::quote(everything) +
      R"(,"stdio"],"env":{"VELQO_REPLACED":"new","VELQO_ADDED":"added","VELQO_NUMBER":5}})";
  ASSERT_EQ(slow_call("start_mcp_server", start_args("env", "stdio", config)),
            resolved(R"({"success":true})"));
  const json::Value answer = resolved_json(call_tool("env", "get-env", "{}"));
  const std::string text =
      answer.find("result")->find("content")->as_array()[0].find("text")->as_string();
  const json::Value vars = *json::parse(text);
  EXPECT_EQ(json::to_string(*vars.find("VELQO_INHERITED")), R"("kept")");
  EXPECT_EQ(json::to_string(*vars.find("VELQO_REPLACED")), R"("new")");
  EXPECT_EQ(json::to_string(*vars.find("VELQO_ADDED")), R"("added")");
  EXPECT_EQ(vars.find("VELQO_NUMBER"), nullptr);
  EXPECT_EQ(call("stop_mcp_server", R"({"id":"env"})"), resolved(R"({"success":true})"));
}

TEST_F(Commands, StartRefusalsAndArgumentErrors) {
  struct Case {
    std::string command;
    std::string args;
    platform::CallAnswer answer;
  };
  const Case cases[] = {
      {"start_mcp_server", R"({"id":"a","transportMode":"stdio"})",
       rejected("invalid args `source` for command `start_mcp_server`: command start_mcp_server "
                "missing required key source")},
      {"start_mcp_server", R"({"id":"a","source":3000000000,"transportMode":"stdio"})",
       rejected("invalid args `source` for command `start_mcp_server`: invalid value: integer "
                "`3000000000`, expected i32")},
      {"start_mcp_server", R"({"id":"a","source":"1","transportMode":"stdio"})",
       rejected("invalid args `source` for command `start_mcp_server`: invalid type: string "
                "\"1\", expected i32")},
      {"start_mcp_server", R"({"id":"a","source":-1,"transportMode":"stdio","config":null})",
       resolved(R"({"error":"Configuration is required for stdio mode","success":false})")},
      {"start_mcp_server",
       R"({"id":"a","source":0,"transportMode":"stdio","config":{"command":"uvx"}})",
       resolved(R"x({"error":"Failed to create stdio transport: No such file or directory )x"
                R"x((os error 2)","success":false})x")},
      {"call_mcp_tool", R"({"id":"a","name":"x"})",
       rejected("invalid args `params` for command `call_mcp_tool`: command call_mcp_tool missing "
                "required key params")},
      {"call_mcp_tool", R"({"id":"a","name":"x","params":null})",
       resolved(R"({"error":"Tool call failed: MCP client with ID a not found","success":false})")},
      {"get_mcp_tools", R"({"id":5})",
       rejected("invalid args `id` for command `get_mcp_tools`: invalid type: integer `5`, "
                "expected a string")},
  };
  for (const Case& c : cases) EXPECT_EQ(slow_call(c.command, c.args), c.answer) << c.args;
}

TEST_F(Commands, DetectNodeEnvironmentAnswersTheSearch) {
  const json::Value env = resolved_json(call("detect_node_environment", "{}"));
  ASSERT_TRUE(env.is_object());
  std::vector<std::string> keys;
  for (const json::Member& m : env.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"error", "is_installed", "node_path", "node_version",
                                            "npm_path", "npm_version"}));
  EXPECT_TRUE(env.find("is_installed")->as_bool());
}

// The registry alone, with short limits: a server that never answers holds up nobody else.
class Limits : public ::testing::Test {
 protected:
  static McpOptions options(std::chrono::milliseconds call) {
    McpOptions o;
    o.handshake_timeout = 1500ms;
    o.call_timeout = call;
    return o;
  }
  static json::Value stdio(std::vector<std::string> args) {
    json::Array list;
    for (std::string& a : args) list.push_back(json::Value(std::move(a)));
    // Started through env, so that no Node.js search runs for these.
    return json::Value(
        json::Object{{"command", json::Value("env")}, {"args", json::Value(std::move(list))}});
  }
  static std::string start(McpState& state, const std::string& id, json::Value config) {
    std::expected<void, std::string> started;
    (void)test::captured_stdout([&] { started = mcp_start_client(state, id, "stdio", config); });
    return started ? "ok" : started.error();
  }
  static std::string text_of(const std::expected<json::Value, std::string>& result) {
    return result ? json::to_string(*result) : result.error();
  }
  static std::string stop(McpState& state, const std::string& id) {
    std::expected<void, std::string> stopped;
    (void)test::captured_stdout([&] { stopped = mcp_stop_client(state, id); });
    return stopped ? "ok" : stopped.error();
  }
};

TEST_F(Limits, ASilentServerTimesOutWhileOthersAnswer) {
  McpState state(options(1000ms));
  ASSERT_EQ(start(state, "quick", stdio({"node", peers + "/paged_server.mjs"})), "ok");
  const std::string mark = marker();
  auto silent = std::async(std::launch::async, [&] {
    return start(state, "silent", stdio({"node", peers + "/silent_server.mjs", mark}));
  });
  std::this_thread::sleep_for(300ms);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(mcp_call_tool(state, "quick", "one", json::Value(json::Object{}))),
            R"({"content":[{"text":"one {}","type":"text"}]})");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
  EXPECT_EQ(silent.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(silent.get(), "Failed to connect to server: initialize timed out after 1500 ms");
  EXPECT_EQ(processes_with(mark), 0);
  EXPECT_EQ(state.ids(), std::vector<std::string>{"quick"});

  // A call that never ends is given up at its limit; the session goes on.
  EXPECT_EQ(text_of(mcp_call_tool(state, "quick", "hang", json::Value())),
            "Failed to call tool: tools/call timed out after 1000 ms");
  EXPECT_EQ(text_of(mcp_call_tool(state, "quick", "slow",
                                  json::Value(json::Object{{"ms", json::Value(10)}}))),
            R"({"content":[{"text":"slow {\"ms\":10}","type":"text"}]})");
}

TEST_F(Limits, StopEndsAPendingCallAndEveryProcessOfTheSession) {
  McpState state(options(60s));
  const std::string mark = marker();
  // The server runs as a grandchild, under a shell that waits for it.
  ASSERT_EQ(start(state, "deep",
                  stdio({"sh", "-c", "node " + peers + "/paged_server.mjs " + mark + "; true"})),
            "ok");
  EXPECT_EQ(processes_with(mark), 2);
  auto pending = std::async(std::launch::async, [&] {
    return text_of(mcp_call_tool(state, "deep", "hang", json::Value()));
  });
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(pending.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(stop(state, "deep"), "ok");
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), "Failed to call tool: the session was stopped");
  EXPECT_EQ(processes_with(mark), 0);
}

TEST_F(Limits, StopEndsASendToAServerThatNoLongerReads) {
  McpState state(options(60s));
  ASSERT_EQ(start(state, "deaf", stdio({"node", peers + "/paged_server.mjs"})), "ok");
  ASSERT_TRUE(mcp_call_tool(state, "deaf", "deaf", json::Value()));
  // Far more than a pipe holds.
  const json::Value big(json::Object{{"text", json::Value(std::string(4 << 20, 'x'))}});
  auto pending = std::async(std::launch::async,
                            [&] { return text_of(mcp_call_tool(state, "deaf", "one", big)); });
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(pending.wait_for(0s), std::future_status::timeout) << pending.get();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(stop(state, "deaf"), "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), "Failed to call tool: the session was stopped");
}

TEST_F(Limits, CallsToOneServerRunOneAfterAnother) {
  McpState state(options(60s));
  ASSERT_EQ(start(state, "one", stdio({"node", peers + "/paged_server.mjs"})), "ok");
  ASSERT_EQ(start(state, "other", stdio({"node", peers + "/paged_server.mjs"})), "ok");
  const json::Value wait(json::Object{{"ms", json::Value(400)}});
  const auto begin = std::chrono::steady_clock::now();
  auto first =
      std::async(std::launch::async, [&] { return mcp_call_tool(state, "one", "slow", wait); });
  auto second =
      std::async(std::launch::async, [&] { return mcp_call_tool(state, "one", "slow", wait); });
  auto elsewhere =
      std::async(std::launch::async, [&] { return mcp_call_tool(state, "other", "slow", wait); });
  EXPECT_TRUE(elsewhere.get());
  const auto parallel = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 800ms);
  EXPECT_LT(parallel, 800ms);
}

TEST_F(Limits, NoServerOutlivesTheRegistry) {
  const std::string a = marker();
  const std::string b = marker();
  {
    McpState state(options(60s));
    ASSERT_EQ(start(state, "a", stdio({"node", peers + "/paged_server.mjs", a})), "ok");
    ASSERT_EQ(start(state, "b", stdio({"node", peers + "/paged_server.mjs", b})), "ok");
    EXPECT_EQ(processes_with(a) + processes_with(b), 2);
  }
  EXPECT_EQ(processes_with(a) + processes_with(b), 0);
}

}  // namespace
}  // namespace velqo::mcp
