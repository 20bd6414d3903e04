// Drives `quorvane mcp` with the official MCP client: lists the tools, then makes each call given.
//
//   node client.mjs PROGRAM < {"env": {...}, "calls": [{"name": ..., "arguments": {...}}, ...]}
//
// Prints one JSON object: {"server": ..., "tools": [...], "results": [...]}.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const plan = JSON.parse(Buffer.concat(chunks).toString("utf8"));

const transport = new StdioClientTransport({
  command: process.argv[2],
  args: ["mcp"],
  env: plan.env,
  stderr: "ignore",
});
const client = new Client({ name: "quorvane-e2e", version: "1.0.0" });
await client.connect(transport);
const server = client.getServerVersion();
const tools = (await client.listTools()).tools;
const results = [];
for (const call of plan.calls) {
  results.push(await client.callTool({ name: call.name, arguments: call.arguments }, undefined, { timeout: 60000 }));
}
await client.close();
process.stdout.write(JSON.stringify({ server, tools, results }) + "\n");
