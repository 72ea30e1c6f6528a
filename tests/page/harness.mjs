// Shared set-up for page tests: Debian's Chromium driven by Playwright, the page served from a local server. Each
// page test file first imports own-network.mjs, so that it runs in a network namespace of the tests' own; a test
// that must reach a server of the machine's own loopback (the shared real gateway) leaves it out and keeps the
// stand-in widget scripted, so that it makes no WebRTC call.
import { chromium } from 'playwright-core';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { withLoopbackWebRtc } from '../fixtures/webrtc-loopback.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const PAGE_FILE = path.join(root, 'dist/index.html');
export const AVATAR_PAGE_ORIGIN = 'https://app.morvelan.com';
export const AVATAR_API_ORIGIN = 'https://api.morvelan.com';

// As the app runs its engine for the avatar widget: media permission granted, sound without a gesture. The test
// switches: the engine's fake capture devices instead of a real microphone, and WebRTC calls kept on loopback
// (tests/fixtures/webrtc-loopback.mjs).
export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--use-fake-ui-for-media-stream',
  '--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
];

// Options: microphone, a WAV file the fake microphone plays once (without it, the fake one beeps briefly twice
// a second); args, further switches.
export async function launchBrowser({ microphone, args = [] } = {}) {
  const own = microphone ? [`--use-file-for-fake-audio-capture=${microphone}%noloop`] : [];
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: withLoopbackWebRtc([...CHROMIUM_ARGS, ...own, ...args]),
  });
}

// Serves dist/ from a loopback port as the host serves its embedded copy: every file by its path with its type,
// every other path the page (dist/index.html). Returns { url, close }.
//
// The page is plain ES modules, so what it keeps is no global of the window. The tests reach it the way they
// always have, by name (`avatarReady`, `speakQueue`, `sendMessage()`): the test server adds one module after the
// page's own, page-lens.js, that gives the window a name for every export of the page's modules and for every
// field of their shared state, read and written through to the modules themselves.
export async function servePage() {
  const server = http.createServer((req, res) => {
    const requested = decodeURIComponent(new URL(req.url, 'http://page').pathname);
    if (requested === PAGE_LENS_PATH) return send(res, 200, pageLensSource(), TYPES['.js']);
    const file = path.join(DIST, path.normalize(requested));
    const isFile = file.startsWith(DIST + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile();
    if (isFile && !file.endsWith('.html')) return send(res, 200, fs.readFileSync(file), TYPES[path.extname(file)]);
    const page = fs.readFileSync(isFile ? file : PAGE_FILE, 'utf8')
      .replace('</body>', `<script type="module" src="${PAGE_LENS_PATH}"></script>\n</body>`);
    return send(res, 200, page, TYPES['.html']);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

const DIST = path.join(root, 'dist');
const MODULES = path.join(DIST, 'modules');
const PAGE_LENS_PATH = '/__page-lens.js';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css' };

function send(res, status, body, type = 'application/octet-stream') {
  res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
  res.end(body);
}

function pageLensSource() {
  const modules = fs.readdirSync(MODULES).filter((name) => name.endsWith('.js')).sort();
  const imports = modules.map((name, i) => `import * as m${i} from '/modules/${name}';`).join('\n');
  return `${imports}
const modules = [${modules.map((_, i) => `m${i}`).join(', ')}];
const named = (name, descriptor) => {
  if (name in window) throw new Error('page-lens: the window already has ' + name);
  Object.defineProperty(window, name, { configurable: true, ...descriptor });
};
const shared = modules.find((m) => m.state)?.state;
for (const field of Object.keys(shared)) {
  named(field, { get: () => shared[field], set: (value) => { shared[field] = value; } });
}
for (const m of modules) {
  for (const name of Object.keys(m)) {
    if (name !== 'state' && !(name in window)) named(name, { get: () => m[name] });
  }
}
`;
}

// Opens the page in a fresh context. Options:
//   storage: { key: text } put into localStorage before the page script runs
//   userAgent: text
//   viewport: { width, height } (default: the window's 360 x 640)
//   avatar: async (route) => ... handles requests to the avatar origins (default: empty answers, so nothing
//           leaves the machine)
export async function openPage(browser, pageUrl, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 360, height: 640 },
    userAgent: opts.userAgent,
  });
  await context.route((url) => url.origin === AVATAR_PAGE_ORIGIN || url.origin === AVATAR_API_ORIGIN,
    opts.avatar || ((route) => route.fulfill({ status: 404, body: '' })));
  if (opts.storage) {
    await context.addInitScript((entries) => {
      if (location.origin.startsWith('http://127.0.0.1') && !sessionStorage.getItem('__seeded')) {
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        sessionStorage.setItem('__seeded', '1');
      }
    }, opts.storage);
  }
  // initScript: a function (or [function, argument]) run in every document before the page script, e.g. to
  // put a stand-in hostBridge in place.
  if (opts.initScript) {
    const [fn, arg] = Array.isArray(opts.initScript) ? opts.initScript : [opts.initScript, undefined];
    await context.addInitScript(fn, arg);
  }
  // prepare: async (context) => ... run before the page opens (exposeBinding and the like).
  if (opts.prepare) await opts.prepare(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(pageUrl);
  return { context, page, errors };
}

// A stand-in for the host's bridge, answered from the test process (the host itself cannot run in Chromium).
// handlers: { get_token: async (args) => text, set_token: ..., setAlwaysOnTop: async (flag) => ... }; a
// handler that throws rejects the page's promise with the thrown value as a string, as the host does.
// hostBridge.stream(name, args, onPiece) calls handlers[name](args, sendPiece): each awaited sendPiece(text) reaches
// the page's onPiece in order, never after the call has settled.
// Returns { calls, initScript, prepare } for openPage; every call is recorded in `calls` as { name, args }.
export function fakeHostBridge(handlers) {
  const calls = [];
  const run = async (name, args, sendPiece) => {
    calls.push({ name, args });
    const handler = handlers[name];
    if (!handler) return { error: `Command ${name} not found` };
    try {
      return { value: await handler(args, sendPiece) };
    } catch (e) {
      return { error: String(e) };
    }
  };
  return {
    calls,
    prepare: async (context) => {
      await context.exposeBinding('__fakeHostBridgeCall', (_source, name, args) => run(name, args, async () => {}));
      await context.exposeBinding('__fakeHostBridgeStream', (source, name, args, id) => run(name, args,
        (text) => source.page.evaluate(([n, t]) => window.__fakeHostBridgePiece(n, t), [id, text]).catch(() => {})));
    },
    initScript: () => {
      if (window.top !== window) return; // the host gives its bridge to its own page only
      const settle = (r) => ('error' in r ? Promise.reject(r.error) : r.value);
      const call = (name, args) => window.__fakeHostBridgeCall(name, args).then(settle);
      const pieceReceivers = new Map();
      let lastStream = 0;
      window.__fakeHostBridgePiece = (id, text) => {
        const onPiece = pieceReceivers.get(id);
        try { if (onPiece) onPiece(text); } catch (_) { /* the page's exception does not break the bridge */ }
      };
      window.hostBridge = Object.freeze({
        invoke: (name, args) => call(name, args),
        stream: (name, args, onPiece) => {
          const id = ++lastStream;
          pieceReceivers.set(id, onPiece);
          return window.__fakeHostBridgeStream(name, args, id).finally(() => pieceReceivers.delete(id)).then(settle);
        },
        setAlwaysOnTop: (flag) => call('setAlwaysOnTop', flag).then(() => undefined),
      });
    },
  };
}

// The host's token store for page tests, kept in the test process so that it outlives page reloads as the real one
// outlives restarts. Its manners are switched per call kind: `read` (get_token) and `write` (set_token) are 'ok',
// 'fail' (rejects with the host's error text, as a locked keyring or a cancelled unlock prompt gives) or 'hold'
// (stays unanswered, as while an unlock prompt is open, until `release()` answers every held call as 'ok').
// Returns the store: { token, read, write, bridge } with `bridge` for openPage, as fakeHostBridge gives it.
export function tokenStoreStandIn({ token = '', read = 'ok', write = 'ok', cause = 'the unlock prompt was dismissed' } = {}) {
  const held = [];
  const answer = (mode, failure, value) => {
    if (mode === 'fail') throw failure;
    if (mode === 'hold') return new Promise((resolve) => held.push(() => resolve(value())));
    return value();
  };
  const store = {
    token, read, write,
    release: () => { for (const answerHeld of held.splice(0)) answerHeld(); },
  };
  store.bridge = fakeHostBridge({
    get_token: () => answer(store.read, `Could not read the token: ${cause}`, () => store.token),
    set_token: ({ token: next }) => answer(store.write, `Could not save the token: ${cause}`, () => {
      store.token = next;
      return '';
    }),
    setAlwaysOnTop: () => undefined,
  });
  return store;
}
