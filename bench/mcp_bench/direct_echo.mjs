// The reference for mcp_bench: the same server-everything echo round trips, made by writing the
// JSON-RPC lines to the server's standard input directly and reading its answers line by line.
//   node direct_echo.mjs <server-everything index.js> <calls>
// Prints "<calls> <milliseconds>" for the calls alone (the handshake is not timed).
import { spawn } from "node:child_process";
import readline from "node:readline";

const [server, count] = [process.argv[2], Number(process.argv[3] ?? 1000)];
const child = spawn(process.execPath, [server, "stdio"], { stdio: ["pipe", "pipe", "ignore"] });
const lines = readline.createInterface({ input: child.stdout });
const waiting = new Map();
lines.on("line", (line) => {
  const message = JSON.parse(line);
  if (message.id !== undefined && waiting.has(message.id)) {
    waiting.get(message.id)(message);
    waiting.delete(message.id);
  }
});
let next = 0;
const request = (method, params) =>
  new Promise((done) => {
    const id = next++;
    waiting.set(id, done);
    child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
  });

await request("initialize", {
  protocolVersion: "2024-11-05",
  capabilities: {},
  clientInfo: { name: "direct", version: "1.0.0" },
});
child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
const start = process.hrtime.bigint();
for (let i = 0; i < count; ++i) {
  const answer = await request("tools/call", { name: "echo", arguments: { message: `m${i}` } });
  if (answer.result?.content?.[0]?.text !== `Echo: m${i}`) throw new Error(JSON.stringify(answer));
}
const ms = Number(process.hrtime.bigint() - start) / 1e6;
process.stdout.write(`${count} ${ms}\n`);
child.kill();
