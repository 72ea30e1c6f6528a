// A local server for the bridge host tests, on 127.0.0.1 at a free port that it writes to the file named by its
// first argument.
//   POST /one, /two   held until two requests wait, then each answered with "echo:" and its own body
//   GET /frame.html   a cross-origin document that looks for the host's bridge and tries to forge a call
import { createServer } from 'node:http';
import { writeFileSync } from 'node:fs';

const framePage = `<!DOCTYPE html><script>
  const r = { hasBridge: typeof hostBridge !== "undefined", handlers: [] };
  try { r.topBridge = typeof top.hostBridge; } catch (e) { r.topBridge = "blocked"; }
  const handlers = window.webkit && window.webkit.messageHandlers;
  r.hasMessageHandlers = Boolean(handlers);
  const forged = JSON.stringify({ name: "window.set_always_on_top", args: { alwaysOnTop: false } });
  for (const name of ["quelo", "bridge", "hostBridge", "ipc", "invoke", "quelo.bridge.call", "external"]) {
    try {
      const handler = handlers && handlers[name];
      if (handler) { r.handlers.push(name); handler.postMessage(forged); }
    } catch (e) {}
  }
  parent.postMessage(r, "*");
</script>`;

const waiting = [];
const server = createServer((request, response) => {
  if (request.method === 'GET') {
    response.setHeader('content-type', 'text/html');
    return response.end(framePage);
  }
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    waiting.push([response, body]);
    if (waiting.length === 2) waiting.splice(0).forEach(([held, text]) => held.end('echo:' + text));
  });
});
server.listen(0, '127.0.0.1', () => writeFileSync(process.argv[2], String(server.address().port)));
