// A local server for the bridge host tests, on 127.0.0.1 at a free port that it writes to the file named by its
// first argument.
//   POST /one, /two     held until two requests wait, then each answered with "echo:" and its own body
//   GET /frame.html     a cross-origin document that looks for the host's bridge and tries to forge a call
//   POST /drip          a streamed body: "one|", then "two|" and "three|", each only after a POST /release
//   POST /nul           "abc\0def"; /nul-error: status 500 with "bad\0news"; /nul-drip: "a\0" then "b"
//   POST /big           64 MiB of text as fast as the reader takes it
//   POST /endless       "tick|" every 100 ms for 20 s; POST /endless-status tells whether the reader left early
import { createServer } from 'node:http';
import { writeFileSync } from 'node:fs';

const framePage = `<!DOCTYPE html><script>
  const r = { hasBridge: typeof hostBridge !== "undefined", handlers: [] };
  try { r.topBridge = typeof top.hostBridge; } catch (e) { r.topBridge = "blocked"; }
  try { r.topStream = typeof top.hostBridge.stream; } catch (e) { r.topStream = "blocked"; }
  const handlers = window.webkit && window.webkit.messageHandlers;
  r.hasMessageHandlers = Boolean(handlers);
  const forged = JSON.stringify({ name: "window.set_always_on_top", args: { alwaysOnTop: false } });
  for (const name of ["quelo", "bridge", "hostBridge", "ipc", "invoke", "stream", "quelo.bridge.call",
                      "quelo.bridge.piece", "external"]) {
    try {
      const handler = handlers && handlers[name];
      if (handler) { r.handlers.push(name); handler.postMessage(forged); }
    } catch (e) {}
  }
  parent.postMessage(r, "*");
</script>`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const waiting = [];
let release = null;
const released = () => new Promise((resolve) => (release = resolve));
const endless = { ticks: 0, closedEarly: false, finished: false };

async function writeAll(response, text) {
  if (!response.write(text)) await new Promise((resolve) => response.once('drain', resolve));
}

const routes = {
  '/drip': async (request, response) => {
    response.writeHead(200, { 'content-type': 'text/event-stream' });
    for (const piece of ['one|', 'two|', 'three|']) {
      if (piece !== 'one|') await released();
      response.write(piece);
    }
    response.end();
  },
  '/release': (request, response) => {
    if (release) release();
    response.end('released');
  },
  '/nul': (request, response) => response.end('abc\0def'),
  '/nul-error': (request, response) => {
    response.writeHead(500, { 'content-type': 'text/plain' });
    response.end('bad\0news');
  },
  '/nul-drip': async (request, response) => {
    response.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
    response.write('a\0');
    await sleep(100);
    response.end('b');
  },
  '/big': async (request, response) => {
    response.writeHead(200, { 'content-type': 'text/plain' });
    const block = 'x'.repeat(64 * 1024);
    for (let i = 0; i < 1024; i++) await writeAll(response, block);
    response.end();
  },
  '/endless': async (request, response) => {
    response.writeHead(200, { 'content-type': 'text/plain' });
    response.on('close', () => {
      if (!endless.finished) endless.closedEarly = true;
    });
    for (let i = 0; i < 200 && !endless.closedEarly; i++) {
      response.write('tick|');
      endless.ticks += 1;
      await sleep(100);
    }
    endless.finished = true;
    response.end();
  },
  '/endless-status': (request, response) => response.end(JSON.stringify(endless)),
};

const server = createServer((request, response) => {
  if (request.method === 'GET') {
    response.setHeader('content-type', 'text/html');
    return response.end(framePage);
  }
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    const route = routes[request.url];
    if (route) return route(request, response);
    waiting.push([response, body]);
    if (waiting.length === 2) waiting.splice(0).forEach(([held, text]) => held.end('echo:' + text));
  });
});
server.listen(0, '127.0.0.1', () => writeFileSync(process.argv[2], String(server.address().port)));
