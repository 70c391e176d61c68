// A server package made with npm pack and zipped with Info-ZIP, installed through the commands
// with a real npm install, then started and listed through the session commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/app_fixture.hpp"
#include "core/json.hpp"
#include "support/scoped_env.hpp"

namespace velqo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPeers = VELQO_PEERS_DIR;

constexpr std::string_view kServer =
    R"(import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const server = new Server({ name: "shout", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({
  tools: [{ name: "shout", description: "Upper-cases a text",
            inputSchema: { type: "object", properties: { text: { type: "string" } } } }],
}));
server.setRequestHandler(CallToolRequestSchema, async (request) => ({
  content: [{ type: "text", text: String(request.params.arguments?.text ?? "").toUpperCase() }],
}));
await server.connect(new StdioServerTransport());
)";

class InstallFlow : public test::AppFixture {
 protected:
  InstallFlow() {
    env.set("npm_config_audit", "false");
    env.set("npm_config_fund", "false");
    env.set("npm_config_update_notifier", "false");
  }

  platform::CallAnswer call_within(std::string command, const std::string& args,
                                   std::chrono::seconds within) {
    auto pending = shell.call(std::move(command), args, "main");
    return answer_of(pending, within);
  }

  // npm pack, then the packed folder zipped with Info-ZIP; the bytes as the page's JSON array.
  std::string packed_server_bytes() {
    const fs::path src = work.path() / "shout";
    fs::create_directories(src);
    std::ofstream(src / "package.json")
        << R"({"name":"shout-server","version":"1.0.0","type":"module","main":"index.js",)"
        << R"("dependencies":{"@modelcontextprotocol/sdk":"file:)"
        << (kPeers / "node_modules/@modelcontextprotocol/sdk").string() << R"("}})";
    std::ofstream(src / "index.js") << kServer;
    const std::string w = "'" + work.path().string() + "'";
    const std::string cmd = "cd '" + src.string() + "' && npm pack --silent --pack-destination " +
                            w + " > /dev/null && cd " + w +
                            " && tar xzf shout-server-1.0.0.tgz && zip -q -r shout.zip package";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "npm, tar and zip (Info-ZIP) must be installed";
    std::ifstream in(work.path() / "shout.zip", std::ios::binary);
    std::string bytes = "[";
    for (char c; in.get(c);) {
      if (bytes.size() > 1) bytes += ',';
      bytes += std::to_string(static_cast<unsigned char>(c));
    }
    return bytes + "]";
  }

  test::TempDir work;
  test::ScopedEnv env;
};

TEST_F(InstallFlow, InstallsStartsListsAndRemoves) {
  ASSERT_TRUE(fs::exists(kPeers / "node_modules/@modelcontextprotocol/sdk"))
      << "run scripts/deps.sh test (npm ci in tests/peers)";
  EXPECT_EQ(call("get_installation_progress", R"({"id":"shout"})"), resolved("true"));

  const auto installed = call_within(
      "install_mcp_server",
      R"({"id":"shout","dir":"unused","registry":null,"data":)" + packed_server_bytes() + "}",
      120s);
  ASSERT_TRUE(is_resolved(installed)) << installed;
  const auto answer = core::json::parse(installed.json);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->find("success")->as_bool());
  const std::string server_path = answer->find("serverPath")->as_string();
  EXPECT_TRUE(server_path.ends_with("/mcp-servers/shout/index.js")) << server_path;
  EXPECT_TRUE(fs::exists(server_path));
  EXPECT_TRUE(fs::is_symlink(fs::path(answer->find("serverDir")->as_string()) /
                             "node_modules/@modelcontextprotocol/sdk"));

  // The page heard every step, numbered from 1, in order.
  std::vector<std::string> phases;
  std::uint64_t local = 0;
  for (const auto& e : shell.events()) {
    if (e.name != "installation-progress-shout") continue;
    const auto record = core::json::parse(e.payload);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->find("local_id")->as_unsigned(), ++local);
    phases.push_back(record->find("phase")->as_string());
  }
  EXPECT_EQ(phases, (std::vector<std::string>{
                        "prepare", "saving", "saving", "extracting", "extracting", "installing",
                        "installing", "installing", "installing", "installing", "complete"}));

  const auto started = call_within(
      "start_mcp_server",
      R"({"id":"shout","source":0,"transportMode":"stdio","config":{"command":"node","args":[")" +
          server_path + R"("]}})",
      60s);
  ASSERT_TRUE(is_resolved(started)) << started;
  EXPECT_NE(started.json.find(R"("success":true)"), std::string::npos) << started.json;
  const auto tools = call_within("get_mcp_tools", R"({"id":"shout"})", 30s);
  ASSERT_TRUE(is_resolved(tools)) << tools;
  EXPECT_NE(tools.json.find(R"("name":"shout")"), std::string::npos) << tools.json;
  const auto shouted = call_within(
      "call_mcp_tool", R"({"id":"shout","name":"shout","params":{"text":"quiet"}})", 30s);
  EXPECT_NE(shouted.json.find("QUIET"), std::string::npos) << shouted;
  EXPECT_TRUE(is_resolved(call("stop_mcp_server", R"({"id":"shout"})")));

  EXPECT_EQ(call("uninstall_mcp_server", R"({"serverId":"shout"})"),
            resolved(R"({"success":true})"));
  EXPECT_FALSE(fs::exists(answer->find("serverDir")->as_string()));
  EXPECT_EQ(call("cleanup_installation_progress", R"({"id":"shout"})"), resolved("true"));
}

TEST_F(InstallFlow, EveryCommandIsInTheTable) {
  const struct {
    const char* command;
    const char* key;
  } rows[] = {
      {"install_mcp_server", "id"},
      {"cancel_mcp_installation", "serverId"},
      {"uninstall_mcp_server", "serverId"},
      {"get_installation_progress", "id"},
      {"cleanup_installation_progress", "id"},
      {"get_bin_name", "name"},
      {"install_uv_binary", "packagePath"},
      {"install_bun_binary", "packagePath"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(call(row.command, "{}"),
              rejected(std::string("invalid args `") + row.key + "` for command `" + row.command +
                       "`: command " + row.command + " missing required key " + row.key));
  }
  // The archive's bytes: numbers 0 to 255; an empty archive is written and fails to unpack.
  const auto bad_byte = call("install_mcp_server", R"({"id":"b","data":[1,256]})");
  EXPECT_FALSE(is_resolved(bad_byte));
  EXPECT_TRUE(
      bad_byte.json.starts_with(R"("invalid args `data` for command `install_mcp_server`: )"))
      << bad_byte;
  const auto empty = call("install_mcp_server", R"({"id":"e","data":[]})");
  EXPECT_FALSE(is_resolved(empty));
  EXPECT_TRUE(empty.json.starts_with(R"("Failed to extract archive file: )")) << empty;
  EXPECT_EQ(call("get_bin_name", R"({"name":"uv"})"), resolved(R"("uv")"));
  const auto bin = call("get_bin_dir", "{}");
  ASSERT_TRUE(is_resolved(bin));
  EXPECT_TRUE(bin.json.ends_with(R"(/Velqo/bin")")) << bin.json;
  EXPECT_EQ(call("get_bun_package_name", "{}"), resolved(R"("bun-linux-x64.zip")"));
  EXPECT_EQ(call("get_uv_package_name", "{}"), resolved(R"("uv-x86_64-unknown-linux-gnu.tar.gz")"));
}

}  // namespace
}  // namespace velqo
