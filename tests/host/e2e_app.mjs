// End-to-end helpers: the app built against the stand-ins in the test's X display, read back through the page
// observer (e2e_observer.js) and driven with real input events (xdotool).
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startAvatarService } from '../fixtures/avatar-service.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// How long a wait for something that should happen may take. Waits end as soon as the thing happens, so a
// generous deadline costs nothing when all is well, and a busy machine may be many times slower than an idle one.
export const DEADLINE_MS = 60000;

let failures = 0;
export function check(what, ok, detail) {
  console.log(`${ok ? 'ok' : 'not ok'} - ${what}`);
  if (!ok) {
    failures += 1;
    if (detail !== undefined) console.log(`  # ${typeof detail === 'string' ? detail : JSON.stringify(detail)}`);
  }
  return ok;
}
export function finish() {
  if (failures) console.log(`${failures} check(s) failed`);
  process.exit(failures ? 1 : 0);
}

export async function poll(predicate, timeoutMs = DEADLINE_MS, intervalMs = 50) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > until) return null;
    await sleep(intervalMs);
  }
}

// The stand-in avatar service on the loopback port the stand-ins build was made for. Test runs of other build
// folders may hold that port for a while, so this waits for it rather than failing.
// The widget's mode comes from QUELO_STANDIN_WIDGET: "scripted" (the default) while these tests run the app on
// WebKitGTK, which has no WebRTC: the widget then speaks on a timer and needs nothing from the engine; "webrtc" for
// an engine that can take the avatar's call (see tests/fixtures/README.md).
export async function startStandinAvatarService(options = {}) {
  const port = Number(process.env.QUELO_STANDIN_AVATAR_PORT);
  if (!port) throw new Error('QUELO_STANDIN_AVATAR_PORT is not set');
  const widget = { mode: process.env.QUELO_STANDIN_WIDGET || 'scripted', ...options.widget };
  const until = Date.now() + 240000;
  for (;;) {
    try {
      return await startAvatarService({ ...options, widget, port });
    } catch (error) {
      if (error.code === 'EADDRINUSE' && Date.now() > until) {
        // Say who holds the port: a process left behind by an earlier test is a fault of that test.
        let holders = '';
        try { holders = execFileSync('ss', ['-Hltnp', `sport = :${port}`], { encoding: 'utf8' }).trim(); } catch { /* no ss */ }
        error.message += `; held for 240 s by: ${holders || 'nothing ss can name'}`;
      }
      if (error.code !== 'EADDRINUSE' || Date.now() > until) throw error;
      await sleep(500);
    }
  }
}

// Receives the observer's snapshots; keeps them all, in the page's order.
export async function startCollector() {
  const snapshots = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Content-Type' };
      if (req.method === 'POST') {
        try { snapshots.push(JSON.parse(Buffer.concat(chunks).toString('utf8'))); } catch { /* ignored */ }
        snapshots.sort((a, b) => a.seq - b.seq);
      }
      res.writeHead(204, cors);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return {
    url,
    snapshots,
    latest: () => (snapshots.length ? snapshots[snapshots.length - 1].state : null),
    clear: () => { snapshots.length = 0; },
    // The first state (from now or a later one) for which predicate holds.
    waitFor: (predicate, timeoutMs = DEADLINE_MS) => poll(() => {
      const s = snapshots.length ? snapshots[snapshots.length - 1].state : null;
      return s && predicate(s) ? s : null;
    }, timeoutMs),
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
  };
}

function xdotool(...args) {
  return execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
}

// Starts the stand-ins host with the observer reporting to `collector`; resolves once its window shows.
export async function startApp({ collector, observe = true, pollOnly = false } = {}) {
  const bin = process.env.QUELO_STANDINS_HOST;
  const args = [];
  if (observe) {
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quelo-e2e-')), 'observer.js');
    fs.writeFileSync(file, `window.__e2eCollector = ${JSON.stringify(collector.url)};\n` +
      (pollOnly ? 'window.__e2ePollOnly = true;\n' : '') +
      fs.readFileSync(path.join(here, 'e2e_observer.js'), 'utf8'));
    args.push('--script', file);
  }
  const proc = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const app = { proc, out: '', err: '', window: null, exited: null };
  proc.stdout.on('data', (d) => { app.out += d; });
  proc.stderr.on('data', (d) => { app.err += d; });
  proc.on('exit', (code, signal) => { app.exited = { code, signal }; });
  // The window is the app's own, or on Chromium its browser's (a child of the app).
  const childrenOf = (pid) => { try { return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean); } catch { return []; } };
  const windowOf = (pid) => { try { return xdotool('search', '--onlyvisible', '--pid', pid).split('\n')[0] || null; } catch { return null; } };
  app.window = await poll(() => [proc.pid, ...childrenOf(proc.pid)].map(windowOf).find(Boolean) || null,
    DEADLINE_MS, 200);
  if (!app.window) throw new Error('the app showed no window:\n' + app.err);
  app.titles = () => app.out.split('\n').filter((l) => l.startsWith('title: ')).map((l) => l.slice(7));
  app.close = async () => {
    if (app.exited) return app.exited;
    try { execFileSync(process.env.QUELO_CLOSE_WINDOW, [app.window]); } catch { /* killed below */ }
    if (!(await poll(() => app.exited))) proc.kill('SIGKILL');
    await poll(() => app.exited, 5000);
    return app.exited;
  };
  return app;
}

// Real pointer and keyboard input into the app's window.
export function input(app) {
  const activate = () => { try { xdotool('windowactivate', '--sync', app.window); } catch { /* already active */ } };
  return {
    // Clicks the middle of the element whose rectangle the observer reported.
    click(state, id) {
      const rect = state.rects[id];
      if (!rect) throw new Error(`${id} is not on screen`);
      activate();
      xdotool('mousemove', '--window', app.window, Math.round(rect[0] + rect[2] / 2), Math.round(rect[1] + rect[3] / 2));
      xdotool('click', 1);
    },
    type(text) { activate(); xdotool('type', '--delay', 15, text); },
    key(...keys) { activate(); xdotool('key', ...keys); },
  };
}

// Scrolls with the mouse wheel over the window's middle until the element `id` can be clicked, and returns the
// page's state once it has stopped moving: a rectangle seen while a scroll is still being applied can be stale by
// the time the click arrives, and a click beside the settings panel closes it.
export async function scrollTo(app, collector, id) {
  for (let turn = 0; turn < 15; turn++) {
    const s = await collector.waitFor((st) => st.rects[id], 3000);
    if (s && (await settled(collector)).rects[id]) return collector.latest();
    if (s) continue;
    execFileSync('xdotool', ['mousemove', '--window', app.window, 180, 320, 'click', 5]);
  }
  throw new Error(`${id} cannot be scrolled into view: ${JSON.stringify(collector.latest())}`);
}

// Waits until the observer has reported no change for a while (it reports every 200 ms while anything changes).
async function settled(collector, quietMs = 600) {
  let count = -1;
  let since = Date.now();
  await poll(() => {
    if (collector.snapshots.length !== count) { count = collector.snapshots.length; since = Date.now(); }
    return Date.now() - since >= quietMs;
  }, DEADLINE_MS, 100);
  return collector.latest();
}

// Puts `text` into the field `id` as a user would (click, select all, type) and waits until the page sees it.
// Input can race the window manager's focus change under load, so it is retried a few times.
export async function fill(app, collector, id, text) {
  const ui = input(app);
  for (let attempt = 0; attempt < 4; attempt++) {
    const s = await scrollTo(app, collector, id);
    ui.click(s, id);
    if (!(await collector.waitFor((st) => st.focus === id, 10000))) continue;
    ui.key('ctrl+a');
    ui.type(text);
    if (await collector.waitFor((st) => st.values[id] === text, 10000)) return;
  }
  throw new Error(`typing did not reach ${id}: ${JSON.stringify(collector.latest())}`);
}

// Goes through the first-run wizard as a user would: avatar ID, gateway address and token, then "Let's Go".
export async function completeWizard(app, collector, { avatar, gateway, token }) {
  const ui = input(app);
  let s = await collector.waitFor((st) => st.onboarding && st.step === 0 && st.rects['ob-avatar']);
  if (!s) throw new Error('the wizard did not show');
  await fill(app, collector, 'ob-avatar', avatar);
  s = await collector.waitFor((st) => st.rects['ob-next-0']);
  ui.click(s, 'ob-next-0');
  s = await collector.waitFor((st) => st.step === 1 && st.rects['ob-openclaw']);
  await fill(app, collector, 'ob-openclaw', gateway);
  await fill(app, collector, 'ob-token', token);
  ui.click(s, 'ob-next-1');
  s = await collector.waitFor((st) => st.step === 2 && st.rects['ob-finish']);
  if (!s) throw new Error('the wizard did not reach its last step');
  ui.click(s, 'ob-finish');
  if (!(await collector.waitFor((st) => !st.onboarding))) throw new Error('the wizard did not close');
}

// Types a message into the input box and sends it with Enter.
export async function sendTyped(app, collector, text) {
  await fill(app, collector, 'msg-input', text);
  input(app).key('Return');
}
