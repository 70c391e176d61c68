// A small MCP server over stdio, written with the official SDK: its tool list comes in three
// pages, and two of its tools answer late ("slow", after the milliseconds given) or never
// ("hang"); "deaf" stops reading its input. With --no-tools it offers no tools at all (tools/list is an unknown method).
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import {
  CallToolRequestSchema,
  ListToolsRequestSchema,
} from "@modelcontextprotocol/sdk/types.js";

const tool = (name, description) => ({
  name,
  description,
  inputSchema: { type: "object", properties: { ms: { type: "number" } } },
});
const pages = {
  "": { tools: [tool("one", "first"), tool("two", "second")], nextCursor: "page-2" },
  "page-2": { tools: [tool("three", "third"), tool("slow", "answers late")], nextCursor: "page-3" },
  "page-3": { tools: [tool("hang", "never answers")] },
};

const withTools = !process.argv.includes("--no-tools");
const server = new Server(
  { name: "paged", version: "1.0.0" },
  { capabilities: withTools ? { tools: {} } : {} },
);
if (withTools) {
server.setRequestHandler(ListToolsRequestSchema, async (request) => {
  const page = pages[request.params?.cursor ?? ""];
  if (!page) throw new Error(`unknown cursor ${request.params?.cursor}`);
  return page;
});
server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const { name, arguments: args } = request.params;
  if (name === "hang") return new Promise(() => {});
  // Reads nothing more from here on, so that a large message fills the pipe.
  if (name === "deaf") {
    process.stdin.pause();
    setInterval(() => {}, 1 << 30); // the paused input no longer keeps the process alive
  }
  if (name === "slow") await new Promise((done) => setTimeout(done, args?.ms ?? 0));
  return { content: [{ type: "text", text: `${name} ${JSON.stringify(args ?? null)}` }] };
});
}
await server.connect(new StdioServerTransport());
