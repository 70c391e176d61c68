// The pieces of the MCP client that need no server: the event-stream reader, the endpoint rule,
// the tool result record, and the start's refusals before anything is started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.hpp"
#include "core/http/line_reader.hpp"
#include "core/json.hpp"
#include "core/json_write.hpp"
#include "mcp/runtime_folder.hpp"
#include "mcp/sse_transport.hpp"
#include "mcp/state.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace velqo::mcp {
namespace {

namespace json = core::json;

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// The stream cut after every possible byte gives the same events as the whole stream.
TEST(SseEventReader, ReadsEventsWhereverTheStreamIsCut) {
  const std::string stream =
      ": comment\r\nevent: endpoint\r\ndata: /message?sessionId=é1\r\n\r\n"
      "data: {\"a\":\ndata: 1}\n\nevent: message\ndata:{\"b\":2}\n\n"
      "event: other\ndata\n\nevent: message\ndata: unfinished";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"endpoint", "/message?sessionId=é1"},
      {"message", "{\"a\":\n1}"},
      {"message", "{\"b\":2}"},
      {"other", ""},
  };
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    core::http::LineReader lines;
    SseEventReader events;
    std::vector<std::pair<std::string, std::string>> got;
    auto on_line = [&](std::string_view line, core::http::LineReader::End) {
      events.line(line, [&](const SseEvent& e) { got.emplace_back(e.type, e.data); });
    };
    lines.feed(std::string_view(stream).substr(0, cut), on_line);
    lines.feed(std::string_view(stream).substr(cut), on_line);
    lines.finish(on_line);
    EXPECT_EQ(got, expected) << "cut at " << cut;
  }
}

TEST(SseEndpoint, ResolvesAgainstTheStreamAndKeepsItsOrigin) {
  struct Case {
    std::string_view endpoint;
    std::string_view resolved;  // empty: refused
  };
  const Case cases[] = {
      {"/message?sessionId=1", "http://127.0.0.1:3001/message?sessionId=1"},
      {"messages/?s=2", "http://127.0.0.1:3001/mcp/messages/?s=2"},
      {"http://127.0.0.1:3001/other", "http://127.0.0.1:3001/other"},
      {"//127.0.0.1:3001/x", "http://127.0.0.1:3001/x"},
      {"http://evil.example/steal", ""},
      {"//127.0.0.1:9/x", ""},
      {"https://127.0.0.1:3001/x", ""},
  };
  for (const Case& c : cases) {
    auto got = resolve_endpoint("http://127.0.0.1:3001/mcp/sse?x=1", c.endpoint);
    if (c.resolved.empty()) {
      EXPECT_FALSE(got) << c.endpoint;
    } else {
      ASSERT_TRUE(got) << c.endpoint << ": " << got.error();
      EXPECT_EQ(*got, c.resolved);
    }
  }
}

TEST(ToolResultRecord, KeepsTheKindsFieldsAndSortsTheirKeys) {
  struct Case {
    std::string_view server;
    std::string_view record;
  };
  const Case cases[] = {
      {R"({"content":[]})", R"({"content":[]})"},
      {R"({"content":[{"type":"text","text":"hi"}],"isError":true,"structuredContent":{}})",
       R"({"content":[{"text":"hi","type":"text"}],"isError":true})"},
      {R"({"content":[{"type":"image","data":"iVBO","mimeType":"image/png"}],"isError":false})",
       R"({"content":[{"data":"iVBO","mimeType":"image/png","type":"image"}],"isError":false})"},
      {R"({"content":[{"type":"resource","resource":{"uri":"demo://t/1","text":"T"}}]})",
       R"({"content":[{"resource":{"text":"T","uri":"demo://t/1"},"type":"resource"}]})"},
      {R"({"content":[{"type":"resource","resource":{"uri":"u","mimeType":"a/b","blob":"AA=="}}]})",
       R"({"content":[{"resource":{"blob":"AA==","mime_type":"a/b","uri":"u"},"type":"resource"}]})"},
      {R"({"content":[{"type":"text","text":"x","annotations":{"priority":0.5,"audience":["user"],)"
       R"("timestamp":"2025-01-02T03:04:05Z","other":1}}]})",
       R"({"content":[{"annotations":{"audience":["user"],"priority":0.5,)"
       R"("timestamp":"2025-01-02T03:04:05Z"},"text":"x","type":"text"}]})"},
      {R"({"content":[{"type":"text","text":"x","annotations":{}}]})",
       R"({"content":[{"annotations":{},"text":"x","type":"text"}]})"},
      {R"({"content":[{"type":"audio","mimeType":"audio/wav","data":"UklG"}]})",
       R"({"content":[{"data":"UklG","mimeType":"audio/wav","type":"audio"}]})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::to_string(tool_result_record(parsed(c.server))), c.record) << c.server;
}

TEST(McpStart, RefusesBadSettingsBeforeStartingAnything) {
  struct Case {
    std::string_view mode;
    std::optional<std::string_view> config;
    std::string_view error;
  };
  const Case cases[] = {
      {"STDIO", R"({"command":"node"})", "Unsupported transport mode: STDIO"},
      {"sse", std::nullopt, "Unsupported transport mode: sse"},
      {"stdio", std::nullopt, "Configuration is required for stdio mode"},
      {"stdio", R"({"args":["x"]})", "Command not specified in config"},
      {"stdio", R"({"command":5})", "Command not specified in config"},
      {"stdio", R"([1,2])", "Command not specified in config"},
      {"http_sse", std::nullopt, "Configuration with URL is required for SSE mode"},
      {"http_sse", R"({"command":"node"})", "URL not specified in config"},
      {"http_sse", R"({"url":7})", "URL not specified in config"},
      {"http_sse", R"({"url":"127.0.0.1/sse"})", "relative URL without a base"},
      {"http_sse", R"({"url":"http://[::1/sse"})", "invalid URL"},
      {"http_sse", R"({"url":"ftp://127.0.0.1/sse"})",
       "Failed to create SSE transport: unsupported URL scheme `ftp` in ftp://127.0.0.1/sse"},
      {"stdio", R"({"command":"/nonexistent/velqo-no-such-server"})",
       "Failed to create stdio transport: No such file or directory (os error 2)"},
  };
  McpState state;
  for (const Case& c : cases) {
    std::optional<json::Value> config;
    if (c.config) config = parsed(*c.config);
    testing::internal::CaptureStdout();
    auto started = mcp_start_client(state, "s", std::string(c.mode), config);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(started) << c.mode;
    EXPECT_EQ(started.error(), c.error);
    EXPECT_TRUE(state.ids().empty());
    EXPECT_TRUE(printed.starts_with(c.config ? "Config: " : "No configuration provided\n"))
        << printed;
  }
}

TEST(McpStart, RuntimeNamesRunFromTheRuntimeFolder) {
  test::TempDir data;
  test::ScopedEnv env;
  env.set("XDG_DATA_HOME", data.path().string());
  const std::filesystem::path bin = data.path() / std::string(build::product_name) / "bin";
  EXPECT_EQ(mcp_bin_dir(), bin);
  EXPECT_EQ(bin_file_name("uv"), "uv");
  struct Case {
    std::string_view command;
    std::string program;
  };
  const Case cases[] = {
      {"uvx", (bin / "uvx").string()},
      {"uv.exe", (bin / "uv.exe").string()},
      {"kuv", (bin / "kuv").string()},
      {"/opt/velqo-none/uv", "/opt/velqo-none/uv"},
  };
  McpState state;
  for (const Case& c : cases) {
    test::LogCapture logs{"app::mcp"};
    testing::internal::CaptureStdout();
    auto started = mcp_start_client(state, "uv", "stdio",
                                    json::Value(json::Object{{"command", json::Value(c.command)}}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(started.error(),
              "Failed to create stdio transport: No such file or directory (os error 2)");
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"info: 使用完整UV路径: " + c.program});
  }
}

TEST(McpStart, PrintsTheConfigurationWithoutItsEnvironment) {
  McpState state;
  testing::internal::CaptureStdout();
  (void)mcp_start_client(state, "s", "none",
                         parsed(R"({"command":"x","env":{"KEY":"secret"},"args":["a"]})"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Config: {\n  \"args\": [\n    \"a\"\n  ],\n  \"command\": \"x\"\n}\n"
            "No existing MCP clients\n");
}

}  // namespace
}  // namespace velqo::mcp
