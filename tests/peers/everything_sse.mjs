// server-everything's HTTP+SSE server on a port the system picks: its first line on standard
// output is "listening on <port>" (the server itself reads its port from PORT and logs to
// standard error only).
import http from "node:http";

const listen = http.Server.prototype.listen;
http.Server.prototype.listen = function (...args) {
  this.once("listening", () => {
    process.stdout.write(`listening on ${this.address().port}\n`);
  });
  return listen.apply(this, args);
};
process.env.PORT = "0";
await import("@modelcontextprotocol/server-everything/dist/transports/sse.js");
