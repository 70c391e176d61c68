// 1,000 sequential call_mcp_tool round trips to server-everything's echo tool over stdio, beside
// the same round trips made by a minimal Node.js script that writes the JSON-RPC lines to the
// server directly (direct_echo.mjs), in the same run. Prints calls per second for both and their
// ratio; the target is a ratio within 1.2.
//   mcp_bench [calls] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "mcp/commands.hpp"
#include "mcp/state.hpp"

namespace json = velqo::core::json;
namespace mcp = velqo::mcp;
namespace process = velqo::core::process;

namespace {

const std::string peers = VELQO_PEERS_DIR;
const std::string everything =
    peers + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

double program_ms(mcp::McpState& state, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    const std::string message = "m" + std::to_string(i);
    auto answer = mcp::call_mcp_tool(state, "bench", "echo",
                                     json::Value(json::Object{{"message", json::Value(message)}}));
    if (!answer || answer->find("Echo: " + message) == std::string::npos) {
      std::fprintf(stderr, "unexpected answer: %s\n",
                   answer ? answer->c_str() : answer.error().c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double direct_ms(int calls) {
  process::Options options;
  options.stdout_mode = process::Stdio::pipe;
  auto child = process::spawn(
      {"node", VELQO_BENCH_DIR "/direct_echo.mjs", everything, std::to_string(calls)}, options);
  if (!child) {
    std::fprintf(stderr, "cannot start node: %s\n", child.error().text().c_str());
    std::exit(1);
  }
  auto output = child->wait_with_output();
  int count = 0;
  double ms = 0;
  if (!output || !output->status.success() ||
      std::sscanf(output->out.c_str(), "%d %lf", &count, &ms) != 2 || count != calls) {
    std::fprintf(stderr, "the direct script failed\n");
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  mcp::McpState state;
  json::Array args{json::Value("node"), json::Value(everything), json::Value("stdio")};
  std::fflush(stdout);
  auto started = mcp::mcp_start_client(
      state, "bench", "stdio",
      json::Value(json::Object{{"command", json::Value("env")}, {"args", json::Value(args)}}));
  if (!started) {
    std::fprintf(stderr, "cannot start server-everything: %s\n", started.error().c_str());
    return 1;
  }
  (void)program_ms(state, 50);  // warm both ends up
  std::printf("\n%-8s %14s %14s %8s\n", "round", "program/s", "direct/s", "ratio");
  double program_total = 0;
  double direct_total = 0;
  for (int round = 1; round <= rounds; ++round) {
    const double program = program_ms(state, calls);
    const double direct = direct_ms(calls);
    const double ratio = program / direct;
    program_total += program;
    direct_total += direct;
    std::printf("%-8d %14.0f %14.0f %8.2f\n", round, calls * 1000.0 / program,
                calls * 1000.0 / direct, ratio);
  }
  std::printf("ratio (program time / direct time, all rounds): %.2f (target: within 1.2)\n",
              program_total / direct_total);
  return 0;
}
