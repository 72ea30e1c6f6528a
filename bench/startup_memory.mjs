// Cold start and idle memory: Quelo against Chromium in app mode showing the same page, side by side in one run.
//
// Both show the product's page wired to the stand-in avatar service, with a returning user's settings (an avatar ID,
// the wizard done), so the page's start-up sequence ends by loading the avatar: the first request the stand-in
// service sees from a start marks the end of the start-up sequence. Chromium gets the page from a local server.
//
//   start-up: from spawning the program to that first request (a new process each run, files in the page cache);
//   idle memory: summed PSS of every process of the program (PSS splits each shared page among the processes
//   that map it, so the sum counts shared pages once), sampled after the avatar has loaded and the window idles.
//
// Runs are interleaved (Quelo, Chromium, Quelo, ...), each with a fresh copy of a profile seeded once.
// Run through bench/startup_memory.sh, which provides the display, the D-Bus session and the keyring.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startStandinAvatarService } from '../tests/host/e2e_app.mjs';
import { processTree, treeMemory, describeMemory } from './process_memory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.RUNS || 5);
const IDLE_MS = Number(process.env.IDLE_MS || 8000);
const SETTLE_MS = Number(process.env.SETTLE_MS || 2000);
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SETTINGS = {
  'quelo-config': JSON.stringify({ avatar: 'bench', displayName: 'Bench', openclaw: 'http://127.0.0.1:9' }),
  'quelo-onboarded': '1',
};
const seedScript = Object.entries(SETTINGS).map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)}, ${JSON.stringify(v)});`).join('\n');

const svc = await startStandinAvatarService();
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quelo-bench-'));

// The page as Chromium gets it: the product's page (dist/: index.html and its modules) with both avatar origins set
// to the stand-in service, exactly as the stand-ins build embeds it, plus a seeding page on the same origin.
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
  const file = path.join(dist, path.normalize(new URL(req.url, 'http://page').pathname));
  if (file.startsWith(path.join(dist, 'modules') + path.sep) && file.endsWith('.js') && fs.existsSync(file)) {
    res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
    return res.end(withStandinOrigins(fs.readFileSync(file, 'utf8')));
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(fs.readFileSync(path.join(dist, 'index.html')));
});
await new Promise((r) => pageServer.listen(0, '127.0.0.1', r));
const pageUrl = `http://127.0.0.1:${pageServer.address().port}/`;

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

// Quelo as the given build's stand-ins host, with its profile under `profile`.
function queloProgram(host) {
  const envFor = (profile) => ({ ...process.env, HOME: profile, XDG_DATA_HOME: `${profile}/.local/share`,
    XDG_CACHE_HOME: `${profile}/.cache`, XDG_CONFIG_HOME: `${profile}/.config` });
  return {
    start: (profile) => spawn(host, [], { env: envFor(profile), stdio: 'ignore' }),
    async seed(profile) {
      fs.writeFileSync(path.join(work, 'seed.js'), seedScript);
      const before = svc.requests.length;
      const proc = spawn(host, ['--script', path.join(work, 'seed.js')], { env: envFor(profile), stdio: 'ignore' });
      if (!(await poll(() => svc.requests.length > before, 60000, 20))) throw new Error(`${host} did not load the avatar`);
      await sleep(2000);
      // Closed as a user closes it, so the web view writes its storage out.
      const window = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(proc.pid)]).toString().trim().split('\n')[0];
      execFileSync(process.env.QUELO_CLOSE_WINDOW, [window]);
      if (!(await waitExit(proc, 10000))) await stop(proc);
      await sleep(1000);
    },
  };
}

const allPrograms = {
  Quelo: queloProgram(process.env.QUELO_STANDINS_HOST),
  // QUELO_COMPARE_HOST=<another build's quelo_standins_host> adds that build to the same run, to compare builds.
  ...(process.env.QUELO_COMPARE_HOST ? { 'Quelo (compared build)': queloProgram(process.env.QUELO_COMPARE_HOST) } : {}),
  Chromium: {
    args: (profile, url) => [`--app=${url}`, `--user-data-dir=${profile}`, '--no-first-run', '--no-default-browser-check',
      '--password-store=basic', '--window-size=360,640',
      // Chromium refuses to start as root with its sandbox on (the WebKit processes run unsandboxed here too).
      ...(process.getuid() === 0 ? ['--no-sandbox'] : [])],
    start(profile) {
      return spawn(CHROMIUM, this.args(profile, pageUrl), { stdio: 'ignore', detached: false });
    },
    async seed(profile) {
      const proc = spawn(CHROMIUM, this.args(profile, pageUrl + 'seed'), { stdio: 'ignore' });
      if (!(await poll(() => seeded, 60000, 20))) throw new Error('Chromium did not run the seeding page');
      await sleep(2000);
      await stop(proc);
    },
  },
};

// PROGRAMS=Quelo measures one side only (while trying a change); the ratios then are left out.
const programs = Object.fromEntries(Object.entries(allPrograms)
  .filter(([name]) => !process.env.PROGRAMS || process.env.PROGRAMS.split(',').includes(name)));

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}
const range = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)}`;

async function measure(name, seededProfile) {
  const profile = path.join(work, `${name.replace(/\W+/g, '-')}-run`);
  fs.rmSync(profile, { recursive: true, force: true });
  fs.cpSync(seededProfile, profile, { recursive: true });
  // Chromium's lock names the seeding process; a copy would look like a profile in use elsewhere.
  for (const lock of ['SingletonLock', 'SingletonCookie', 'SingletonSocket']) fs.rmSync(path.join(profile, lock), { force: true });
  const before = svc.requests.length;
  const t0 = performance.now();
  const proc = programs[name].start(profile);
  const started = await poll(() => svc.requests.length > before, Number(process.env.START_TIMEOUT_MS || 60000), 1);
  const startupMs = performance.now() - t0;
  if (!started) {
    if (process.env.BENCH_DEBUG) execFileSync('import', ['-window', 'root', `/tmp/bench-${name}.png`]);
    await stop(proc);
    throw new Error(`${name} did not load the avatar within 60 s`);
  }
  await sleep(IDLE_MS);
  const samples = [];
  let detail = null;
  for (let i = 0; i < 3; i++) {
    const memory = treeMemory(proc.pid, profile);
    samples.push(memory.totalKb);
    detail = memory;
    await sleep(500);
  }
  await stop(proc);
  // Let the closed program's last work (and the file writes of its profile) finish before the next start.
  await sleep(SETTLE_MS);
  return { startupMs, pssMb: median(samples) / 1024, detail };
}

const results = Object.fromEntries(Object.keys(programs).map((name) => [name, []]));
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');
try {
  const loadBefore = load();
  for (const name of Object.keys(programs)) {
    const profile = path.join(work, `${name.replace(/\W+/g, '-')}-seeded`);
    fs.mkdirSync(profile, { recursive: true });
    await programs[name].seed(profile);
  }
  // One start of each first, not counted: it brings both programs' files into the page cache.
  const seededOf = (name) => path.join(work, `${name.replace(/\W+/g, '-')}-seeded`);
  for (const name of Object.keys(programs)) await measure(name, seededOf(name));
  for (let i = 0; i < RUNS; i++) {
    for (const name of Object.keys(programs)) results[name].push(await measure(name, seededOf(name)));
  }
  const chromiumVersion = execFileSync(CHROMIUM, ['--version']).toString().trim();
  console.log(`start-up and idle memory: ${RUNS} interleaved runs each after one warm-up start; ` +
    `idle sample ${IDLE_MS / 1000} s after the avatar request; load average before ${loadBefore}, after ${load()}; ` +
    `${chromiumVersion}`);
  for (const name of Object.keys(results)) {
    const r = results[name];
    const st = r.map((x) => x.startupMs);
    const mem = r.map((x) => x.pssMb);
    console.log(`  ${name.padEnd(8)} start-up median ${median(st).toFixed(1)} ms (range ${range(st)}); ` +
      `idle PSS median ${median(mem).toFixed(1)} MB (range ${range(mem)}); ${describeMemory(r[r.length - 1].detail)}`);
    if (process.env.SHOW_RUNS) console.log(`    start-up of each run: ${st.map((ms) => ms.toFixed(0)).join(' ')} ms`);
  }
  if (results.Quelo && results.Chromium) {
    const ratio = (f) => (median(results.Quelo.map(f)) / median(results.Chromium.map(f))).toFixed(2);
    console.log(`  Quelo / Chromium: start-up ${ratio((x) => x.startupMs)}, idle memory ${ratio((x) => x.pssMb)}`);
  }
} catch (error) {
  console.error(`start-up and idle memory: ${error.message}`);
  process.exitCode = 1;
} finally {
  pageServer.close();
  await svc.close();
  fs.rmSync(work, { recursive: true, force: true });
}
