// Cold start and idle memory, side by side in one run: Quelo on its Chromium engine, Quelo on WebKitGTK, and plain
// Chromium in app mode showing the same page.
//
// All three show the product's page wired to the stand-in avatar service, with a returning user's settings (an
// avatar ID, the wizard done), so the page's start-up sequence ends by loading the avatar. Chromium gets the page
// from a local server at http://localhost:PORT, a different site from the service's http://127.0.0.1, so that the
// widget's frame gets a renderer of its own there as it does in Quelo.
//
//   first paint: from spawning the program to the page's first frame with its document built (the frame after
//   DOMContentLoaded, reported to a loopback beacon: the window shows the page);
//   avatar requested: from spawning the program to the stand-in service's first request (the start-up sequence
//   has run);
//   idle memory: summed PSS of every process of the program (PSS splits each shared page among the processes
//   that map it, so the sum counts shared pages once), sampled after the avatar has loaded and the window idles.
//
// Runs are interleaved (one of each program, then again), each with a fresh copy of a profile seeded once.
// Modes (run through bench/startup_memory.sh, which provides the display, the D-Bus session and the keyring):
//   default          the three programs, their ratios against Chromium, then the widget's first video frame
//   FLAGS_SWEEP=1    Quelo on Chromium alone, once as the launcher starts the browser and once with each switch
//                    in SWEEP_FLAGS added, interleaved: what each switch does to memory and start-up
//   FIRST_FRAME=0    leaves out the widget's first video frame (it needs the stand-in's WebRTC call); =only
//                    measures that alone
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startStandinAvatarService } from '../tests/host/e2e_app.mjs';
import { withLoopbackWebRtc } from '../tests/fixtures/webrtc-loopback.mjs';
import { processTree, treeMemory, describeMemory } from './process_memory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.RUNS || 5);
const IDLE_MS = Number(process.env.IDLE_MS || 8000);
const SETTLE_MS = Number(process.env.SETTLE_MS || 2000);
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SWEEP = Boolean(process.env.FLAGS_SWEEP);
const FIRST_FRAME = !SWEEP && process.env.FIRST_FRAME !== '0';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SETTINGS = {
  'quelo-config': JSON.stringify({ avatar: 'bench', displayName: 'Bench', openclaw: 'http://127.0.0.1:9' }),
  'quelo-onboarded': '1',
};
const seedScript = Object.entries(SETTINGS).map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)}, ${JSON.stringify(v)});`).join('\n');

// Switches that shed something Quelo does not use, each measured on its own against the launcher's own set.
// Chromium honours only the last --disable-features (and --enable-features), so each entry names one.
const SWEEP_FLAGS = [
  ['--disable-gpu'],
  ['--disable-gpu', '--disable-software-rasterizer'],
  ['--in-process-gpu'],
  ['--disable-features=SpareRendererForSitePerProcess'],
  ['--disable-features=BackForwardCache'],
  ['--renderer-process-limit=1'],
  ['--disable-component-extensions-with-background-pages'],
  ['--enable-features=NetworkServiceInProcess2'],
  ['--disable-features=AudioServiceOutOfProcess'],
  ['--disable-features=MediaRouter,DialMediaRouteProvider'],
  ['--disable-features=Translate,OptimizationHints'],
  ['--disable-field-trial-config'],
];
const sweepFlags = process.env.SWEEP_FLAGS
  ? process.env.SWEEP_FLAGS.split(';').map((set) => set.trim().split(/\s+/).filter(Boolean)).filter((set) => set.length)
  : SWEEP_FLAGS;

let svc = await startStandinAvatarService({ widget: { mode: 'scripted' } });
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quelo-bench-'));

// The loopback beacon the page reports its first frame to, with the arrival times in this process's clock.
const painted = [];
const beacon = http.createServer((req, res) => {
  painted.push(performance.now());
  res.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
  res.end();
});
await new Promise((r) => beacon.listen(0, '127.0.0.1', r));
const paintedScript = `if (window.top === window) addEventListener('DOMContentLoaded', () =>
  requestAnimationFrame(() => requestAnimationFrame(() =>
    fetch('http://127.0.0.1:${beacon.address().port}/painted', { method: 'POST', mode: 'no-cors', body: '' }).catch(() => {}))));`;
fs.writeFileSync(path.join(work, 'painted.js'), paintedScript);
fs.writeFileSync(path.join(work, 'seed.js'), seedScript);

// The page as Chromium gets it: the product's page (dist/: index.html and its modules) with both avatar origins set
// to the stand-in service, exactly as the stand-ins build embeds it, the first-frame report ahead of the page's own
// script, plus a seeding page on the same origin.
const origin = svc.url.replace(/\/$/, '');
const dist = path.join(here, '../dist');
const withStandinOrigins = (text) => text
  .replace(/(const AVATAR_PAGE_ORIGIN = ')[^'\n]*(';)/, `$1${origin}$2`)
  .replace(/(const AVATAR_API_ORIGIN = ')[^'\n]*(';)/, `$1${origin}$2`);
let seeded = false;
const pageServer = http.createServer((req, res) => {
  if (req.url === '/seed') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    return res.end(`<script>${seedScript}\nfetch('/seeded');</script>`);
  }
  if (req.url === '/seeded') seeded = true;
  if (req.url === '/__painted.js') {
    res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
    return res.end(paintedScript);
  }
  const file = path.join(dist, path.normalize(new URL(req.url, 'http://page').pathname));
  if (file.startsWith(path.join(dist, 'modules') + path.sep) && file.endsWith('.js') && fs.existsSync(file)) {
    res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
    return res.end(withStandinOrigins(fs.readFileSync(file, 'utf8')));
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(fs.readFileSync(path.join(dist, 'index.html'), 'utf8')
    .replace(/<head>/i, '<head>\n<script src="/__painted.js"></script>'));
});
await new Promise((r) => pageServer.listen(0, '127.0.0.1', r));
const pageUrl = `http://localhost:${pageServer.address().port}/`;

async function poll(predicate, timeoutMs, intervalMs = 2) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = predicate();
    if (value) return value;
    if (Date.now() > until) return null;
    await sleep(intervalMs);
  }
}

function waitExit(proc, ms) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve(true);
  return Promise.race([new Promise((r) => proc.once('exit', () => r(true))), sleep(ms).then(() => false)]);
}

async function stop(proc, signal = 'SIGTERM') {
  const tree = processTree(proc.pid);
  try { process.kill(proc.pid, signal); } catch { /* gone */ }
  if (!(await waitExit(proc, 10000))) try { process.kill(proc.pid, 'SIGKILL'); } catch { /* gone */ }
  for (const pid of tree) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  await sleep(300);
}

// The visible window of a process or of one of its descendants (on Chromium, the browser's).
function windowOf(pid) {
  for (const p of processTree(pid)) {
    try {
      const found = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(p)]).toString().trim().split('\n')[0];
      if (found) return found;
    } catch { /* none for this one */ }
  }
  return null;
}

// The switches for Quelo's browser (QUELO_BROWSER_ARGS), plus those a WebRTC call on loopback needs when `webrtc`
// (merged into one --disable-features).
const withCall = (args, webrtc) => (webrtc ? withLoopbackWebRtc(args) : args);

// Every program runs with its run's folder as its home: the browser's crash handlers keep their reports under the
// home, not the profile, and so name the run's folder and are counted for Quelo and plain Chromium alike.
const homeIn = (profile) => ({ ...process.env, HOME: profile, XDG_DATA_HOME: `${profile}/.local/share`,
  XDG_CACHE_HOME: `${profile}/.cache`, XDG_CONFIG_HOME: `${profile}/.config` });

// Quelo as a stand-ins host (this build's unless `host` names another's) on the given engine, with its profile
// under `profile`; `switches` go to its browser on every start.
function queloProgram(engine, { host = process.env.QUELO_STANDINS_HOST, switches = [] } = {}) {
  const envFor = (profile, args = []) => ({ ...homeIn(profile), QUELO_ENGINE: engine, QUELO_BROWSER_ARGS: args.join(' ') });
  return {
    start: (profile, { args = [], webrtc = false } = {}) => spawn(host, ['--script', path.join(work, 'painted.js')],
      { env: envFor(profile, engine === 'chromium' ? withCall([...switches, ...args], webrtc) : []), stdio: 'ignore' }),
    async seed(profile) {
      const before = svc.requests.length;
      const proc = spawn(host, ['--script', path.join(work, 'seed.js')], { env: envFor(profile), stdio: 'ignore' });
      if (!(await poll(() => svc.requests.length > before, 60000, 20))) throw new Error(`Quelo on ${engine} did not load the avatar`);
      await sleep(2000);
      // Closed as a user closes it, so the engine writes its storage out.
      const window = await poll(() => windowOf(proc.pid), 10000, 100);
      if (window) execFileSync(process.env.QUELO_CLOSE_WINDOW, [window]);
      if (!(await waitExit(proc, 10000))) await stop(proc);
      await sleep(1000);
    },
  };
}

const chromiumArgs = (profile, url) => [`--app=${url}`, `--user-data-dir=${profile}/browser`, '--no-first-run',
  '--no-default-browser-check', '--password-store=basic', '--window-size=360,640',
  // Chromium refuses to start as root with its sandbox on (Quelo's own runs say so and do the same).
  ...(process.getuid() === 0 ? ['--no-sandbox', '--test-type'] : [])];
const chromiumProgram = {
  start: (profile) => spawn(CHROMIUM, chromiumArgs(profile, pageUrl), { env: homeIn(profile), stdio: 'ignore' }),
  async seed(profile) {
    const proc = spawn(CHROMIUM, chromiumArgs(profile, pageUrl + 'seed'), { env: homeIn(profile), stdio: 'ignore' });
    if (!(await poll(() => seeded, 60000, 20))) throw new Error('Chromium did not run the seeding page');
    await sleep(2000);
    await stop(proc);
  },
};

const withSwitches = (process.env.WITH_SWITCHES || '').split(/\s+/).filter(Boolean);
const allPrograms = {
  'Quelo (Chromium)': queloProgram('chromium'),
  // WITH_SWITCHES='--a --b' adds Quelo on Chromium with those switches too: a launcher change before making it.
  ...(withSwitches.length ? { 'Quelo (Chromium) + switches': queloProgram('chromium', { switches: withSwitches }) } : {}),
  // QUELO_COMPARE_HOST=<another build's quelo_standins_host> adds that build on Chromium, to compare builds.
  ...(process.env.QUELO_COMPARE_HOST
    ? { 'Quelo (Chromium) other build': queloProgram('chromium', { host: process.env.QUELO_COMPARE_HOST }) } : {}),
  'Quelo (WebKitGTK)': queloProgram('webkitgtk'),
  'Chromium --app': chromiumProgram,
};
const BASELINE = 'Chromium --app';
const nameWidth = Math.max(...Object.keys(allPrograms).map((name) => name.length));
// PROGRAMS=<name>,<name> measures only those (while trying a change); the ratios need Chromium --app among them.
const programs = SWEEP ? { 'Quelo (Chromium)': allPrograms['Quelo (Chromium)'] }
  : Object.fromEntries(Object.entries(allPrograms)
    .filter(([name]) => !process.env.PROGRAMS || process.env.PROGRAMS.split(',').includes(name)));

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}
const range = (values, digits = 1) => `${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)}`;
const slug = (name) => name.replace(/\W+/g, '-');
const seededOf = (name) => path.join(work, `${slug(name)}-seeded`);

// A fresh copy of the seeded profile, without the sockets and locks of the seeding process (a copy would look like
// a profile in use elsewhere, and the browser would hand its page over and quit).
function freshProfile(name) {
  const profile = path.join(work, `${slug(name)}-run`);
  fs.rmSync(profile, { recursive: true, force: true });
  fs.cpSync(seededOf(name), profile, { recursive: true, verbatimSymlinks: true,
    filter: (from) => !fs.lstatSync(from).isSocket() });
  for (const entry of fs.readdirSync(profile, { recursive: true })) {
    if (path.basename(entry).startsWith('Singleton')) fs.rmSync(path.join(profile, entry), { force: true });
  }
  return profile;
}

async function measure(name, options = {}) {
  const profile = freshProfile(name);
  const before = svc.requests.length;
  const paintedBefore = painted.length;
  const framesBefore = svc.media.length;
  const t0 = performance.now();
  const proc = programs[name].start(profile, options);
  const timeout = Number(process.env.START_TIMEOUT_MS || 60000);
  let avatarAt = null;
  const started = await poll(() => {
    if (avatarAt === null && svc.requests.length > before) avatarAt = performance.now();
    return avatarAt !== null && painted.length > paintedBefore;
  }, timeout, 1);
  if (!started) {
    if (process.env.BENCH_DEBUG) execFileSync('import', ['-window', 'root', `/tmp/bench-${slug(name)}.png`]);
    await stop(proc);
    throw new Error(`${name} did not show the page and load the avatar within ${timeout / 1000} s`);
  }
  const result = { paintMs: painted[paintedBefore] - t0, avatarMs: avatarAt - t0 };
  if (options.webrtc) {
    const shown = await poll(() => svc.media.length > framesBefore, timeout, 2);
    if (!shown) {
      await stop(proc);
      throw new Error(`${name}: the widget showed no picture within ${timeout / 1000} s (the service saw: ` +
        `${svc.requests.slice(-6).map((r) => `${r.method} ${r.path.slice(0, 40)}`).join(', ')})`);
    }
    result.frameMs = svc.media[framesBefore].at - t0;
    result.widgetFrameMs = svc.media[framesBefore].firstFrameMs;
  } else {
    await sleep(IDLE_MS);
    const samples = [];
    for (let i = 0; i < 3; i++) {
      const memory = treeMemory(proc.pid, profile);
      samples.push(memory.totalKb);
      result.detail = memory;
      await sleep(500);
    }
    result.pssMb = median(samples) / 1024;
  }
  await stop(proc);
  // Let the closed program's last work (and the file writes of its profile) finish before the next start.
  await sleep(SETTLE_MS);
  return result;
}

const renderers = (detail) => Object.entries(detail.countByKind)
  .filter(([kind]) => kind.endsWith(' renderer')).reduce((n, [, count]) => n + count, 0);
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
const figure = (values, unit, digits = 1) => `${median(values).toFixed(digits)} ${unit} (${range(values, digits)})`;

async function compare() {
  const results = Object.fromEntries(Object.keys(programs).map((name) => [name, []]));
  // One start of each first, not counted: it brings every program's files into the page cache.
  for (const name of Object.keys(programs)) await measure(name);
  for (let i = 0; i < RUNS; i++) {
    for (const name of Object.keys(programs)) results[name].push(await measure(name));
  }
  console.log(`median (range) of ${RUNS} interleaved runs each, after one warm-up start of each; idle sample ` +
    `${IDLE_MS / 1000} s after the avatar request`);
  for (const [name, r] of Object.entries(results)) {
    console.log(`  ${name.padEnd(nameWidth)} first paint ${figure(r.map((x) => x.paintMs), 'ms', 0)}; avatar requested ` +
      `${figure(r.map((x) => x.avatarMs), 'ms', 0)}; idle PSS ${figure(r.map((x) => x.pssMb), 'MB')}`);
    console.log(`  ${''.padEnd(nameWidth)} ${describeMemory(r[r.length - 1].detail)}`);
    if (process.env.SHOW_RUNS) console.log(`    first paint of each run: ${r.map((x) => x.paintMs.toFixed(0)).join(' ')} ms`);
  }
  if (!results[BASELINE]) return;
  const ratio = (name, f) => median(results[name].map(f)) / median(results[BASELINE].map(f));
  console.log(`  against ${BASELINE} (ratio of medians):`);
  for (const name of Object.keys(results).filter((n) => n !== BASELINE)) {
    const pss = ratio(name, (x) => x.pssMb);
    const paint = ratio(name, (x) => x.paintMs);
    const avatar = ratio(name, (x) => x.avatarMs);
    const goal = name.startsWith('Quelo (Chromium)')
      ? `; goal PSS ≤ 0.80 and first paint ≤ 1.00: ${pss <= 0.8 && paint <= 1 ? 'met' : 'NOT met'}` : '';
    console.log(`    ${name.padEnd(nameWidth)} idle PSS ${pss.toFixed(2)}, first paint ${paint.toFixed(2)}, ` +
      `avatar requested ${avatar.toFixed(2)}${goal}`);
  }
  for (const name of Object.keys(results).filter((n) => n.startsWith('Quelo (Chromium)'))) {
    const counts = [...new Set(results[name].map((x) => renderers(x.detail)))].join(' or ');
    console.log(`  site isolation: ${name} idles with ${counts} renderer processes (2: the page's and the widget ` +
      "frame's own; a third is the spare renderer)");
  }
}

// Quelo on Chromium as the launcher starts the browser, against each switch added on its own, interleaved.
async function sweep() {
  const configs = [[], ...sweepFlags];
  const label = (args) => (args.length ? args.join(' ') : '(the launcher as it is)');
  const results = configs.map(() => []);
  await measure('Quelo (Chromium)');
  for (let i = 0; i < RUNS; i++) {
    for (const [k, args] of configs.entries()) results[k].push(await measure('Quelo (Chromium)', { args }));
  }
  const base = results[0];
  const delta = (r, f, digits) => {
    const d = median(r.map(f)) - median(base.map(f));
    return `${d >= 0 ? '+' : ''}${d.toFixed(digits)}`;
  };
  console.log(`Quelo (Chromium), each switch added on its own to the launcher's: median (range) of ${RUNS} ` +
    `interleaved runs; idle sample ${IDLE_MS / 1000} s after the avatar request; Δ against the first line`);
  for (const [k, args] of configs.entries()) {
    const r = results[k];
    console.log(`  ${label(args)}`);
    console.log(`      idle PSS ${figure(r.map((x) => x.pssMb), 'MB')} Δ ${delta(r, (x) => x.pssMb, 1)} MB; ` +
      `first paint ${figure(r.map((x) => x.paintMs), 'ms', 0)} Δ ${delta(r, (x) => x.paintMs, 0)} ms; ` +
      `avatar requested Δ ${delta(r, (x) => x.avatarMs, 0)} ms; renderers ${[...new Set(r.map((x) => renderers(x.detail)))].join('/')}`);
    console.log(`      ${describeMemory(r[r.length - 1].detail)}`);
  }
}

// The widget's first video frame after start: the WebRTC stand-in calls the service, and the frame reports its
// first picture. Quelo on Chromium alone: WebKitGTK has no WebRTC, and plain Chromium gathers no loopback
// candidates for a frame that holds no microphone or camera grant (Quelo grants the widget's origin the microphone).
async function firstFrame() {
  await svc.close();
  svc = await startStandinAvatarService({ widget: { mode: 'webrtc' } });
  const names = Object.keys(programs).filter((n) => n.startsWith('Quelo (Chromium)'));
  if (!names.length) return;
  const results = Object.fromEntries(names.map((name) => [name, []]));
  // The first call also starts the service's streaming side: not counted.
  for (const name of names) await measure(name, { webrtc: true });
  for (let i = 0; i < RUNS; i++) {
    for (const name of names) results[name].push(await measure(name, { webrtc: true }));
  }
  console.log(`the widget's first video frame (WebRTC stand-in), median (range) of ${RUNS} interleaved runs:`);
  for (const [name, r] of Object.entries(results)) {
    console.log(`  ${name.padEnd(nameWidth)} start → first frame ${figure(r.map((x) => x.frameMs), 'ms', 0)}; ` +
      `widget start → first frame ${figure(r.map((x) => x.widgetFrameMs), 'ms', 0)}`);
  }
}

try {
  const loadBefore = load();
  for (const name of Object.keys(programs)) {
    fs.mkdirSync(seededOf(name), { recursive: true });
    await programs[name].seed(seededOf(name));
  }
  const chromiumVersion = execFileSync(CHROMIUM, ['--version']).toString().trim();
  console.log(`start-up and idle memory; ${chromiumVersion}; WebKitGTK ` +
    `${execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1']).toString().trim()}; load average before ${loadBefore}`);
  if (SWEEP) await sweep();
  else if (process.env.FIRST_FRAME !== 'only') await compare();
  if (FIRST_FRAME) await firstFrame();
  console.log(`load average after ${load()}`);
} catch (error) {
  console.error(`start-up and idle memory: ${error.message}`);
  process.exitCode = 1;
} finally {
  pageServer.close();
  beacon.close();
  await svc.close();
  fs.rmSync(work, { recursive: true, force: true });
}
