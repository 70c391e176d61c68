// Starts the provider stand-in (provider.js) for a test and tells where it listens.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';

const script = fileURLToPath(new URL('./provider.js', import.meta.url));

export async function startStandIn() {
  const child = spawn(process.execPath, [script, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let text = '';
  for await (const data of child.stdout) {
    text += data;
    if (text.includes('\n')) break;
  }
  const port = Number(text.trim());
  if (!Number.isInteger(port) || port <= 0) throw new Error(`stand-in did not report a port: ${text}`);
  return {
    port,
    // The base URL of a scenario ('' for the normal answers).
    base: (scenario = '') => `http://127.0.0.1:${port}${scenario ? `/s/${scenario}` : ''}/v1`,
    async stop() {
      child.kill('SIGTERM');
      await once(child, 'exit');
    },
  };
}
