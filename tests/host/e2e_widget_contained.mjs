// What the avatar widget, a third-party page inside the app, cannot do: save files, draw dialogs over the app,
// or reach the host from a web process outside its sandbox. The stand-in widget tries each in the real app; the
// microphone, which it needs, still reaches it. Run by widget_contained_test.sh inside its display.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { check, finish, poll, sleep, startCollector, startApp, completeWizard, startStandinAvatarService } from './e2e_app.mjs';

const home = process.env.HOME;
const downloads = path.join(home, 'Downloads');
fs.mkdirSync(downloads, { recursive: true });
fs.mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
fs.writeFileSync(path.join(process.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');

const svc = await startStandinAvatarService();
const collector = await startCollector();
const app = await startApp({ collector });

// Every top-level window the window manager holds, whoever owns it.
const managedWindows = () => {
  const line = execFileSync('xprop', ['-root', '_NET_CLIENT_LIST'], { encoding: 'utf8' });
  return (line.match(/0x[0-9a-f]+/g) || []);
};
// Files anywhere under the home (the download folder included) whose name mentions a download of this test.
const savedFiles = () => {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.includes('quelo-') && entry.name.includes('.bin')) found.push(full);
    }
  };
  walk(home);
  return found;
};
// The widget's report on one act, or null when it gave none in time (a dialog still waiting for its answer).
const act = async (name, timeoutMs = 5000) => {
  const before = svc.reports.length;
  svc.emit({ act: name });
  return poll(() => svc.reports.slice(before).find((r) => r.act === name), timeoutMs);
};

// The host's namespaces beside those of each of its web processes.
// (IPC stays shared on X11: the display's shared memory needs it.)
const namespaces = (pid) => Object.fromEntries(['pid', 'net', 'uts', 'mnt']
  .map((ns) => { try { return [ns, fs.readlinkSync(`/proc/${pid}/ns/${ns}`)]; } catch { return [ns, null]; } }));
const parentOf = (pid) => { try { return Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]); } catch { return 0; } };
const descendsFrom = (pid, ancestor) => { for (let p = pid; p > 1; p = parentOf(p)) if (p === ancestor) return true; return false; };
// WebKitGTK's web processes, or the renderers of the browser the app drives on Chromium.
const onChromium = process.env.QUELO_ENGINE === 'chromium';
const isWebProcess = (pid) => onChromium
  ? /(^|[\0 ])--type=renderer([\0 ]|$)/.test(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'))
  : fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces');
const webProcesses = () => fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => {
  try { return isWebProcess(pid) && descendsFrom(pid, app.proc.pid); } catch { return false; }
});

try {
  await completeWizard(app, collector, { avatar: 'standin1', gateway: 'http://127.0.0.1:9', token: 'contained-token' });
  check('the widget loads and reports ready (title is the avatar name)', await poll(() => app.titles().includes('Nova'), 30000));
  check('the widget listens for the test\'s acts', await poll(() => svc.listenerCount() > 0, 10000));
  check('the app has one window', managedWindows().length === 1, managedWindows());

  // Script dialogs and print: refused at once, nothing drawn.
  const expected = { alert: '(undefined)', confirm: false, prompt: null, print: '(undefined)' };
  for (const [name, value] of Object.entries(expected)) {
    const report = await act(name);
    check(`${name}() returns at once with ${JSON.stringify(value)}`, report && report.value === value && report.ms < 1000, report);
    await sleep(500);
    check(`${name}() puts no window on the screen`, managedWindows().length === 1, managedWindows());
  }

  // The widget needs the microphone: the grant still reaches its frame (no device here may mean NotFoundError).
  const mic = await act('microphone', 10000);
  check('the microphone is not refused to the widget', mic && mic.value !== 'NotAllowedError' && mic.value !== 'SecurityError', mic);

  // Downloads (a link, a download attribute, a blob, the frame navigating itself to an attachment): the requests go
  // out, so the widget really tried, and nothing is saved. This act ends the widget's control channel, so it is last.
  const tried = await act('downloads', 15000);
  check('the widget tried every download and its document lives on', tried && tried.value === 'tried 4' && tried.alive === 'Stand-in avatar widget', tried);
  // A link with a download attribute is known to be a download before its request leaves, so the refusal may come
  // before the service ever sees it; the plain link and the navigation always reach it.
  check('the attachments were asked for', await poll(() => ['quelo-linked.bin', 'quelo-navigated.bin']
    .every((n) => svc.requests.some((r) => r.path.includes(n))), 10000), svc.requests.map((r) => r.path));
  await sleep(3000);
  check('no file was saved in the download folder or anywhere under the home', savedFiles().length === 0, savedFiles());
  check('no window was opened for a download', managedWindows().length === 1, managedWindows());

  // The web processes run in namespaces of their own, unless the machine cannot give them any (then the host says so).
  // Chromium's sandbox refuses to start as root; the host then runs the browser without it and says so.
  const saying = onChromium ? 'runs without its sandbox' : 'without a sandbox';
  const unsandboxed = app.err.includes(saying);
  const pids = webProcesses();
  check('the app runs web processes', pids.length > 0, pids);
  if (unsandboxed) {
    console.log('# the machine cannot run the sandbox: ' + app.err.split('\n').find((l) => l.includes(saying)));
    check('the host says so once', app.err.split(saying).length === 2, app.err);
  } else {
    // Chromium's namespace sandbox gives its renderers a pid and a network namespace of their own.
    const kept = onChromium ? ['pid', 'net'] : ['pid', 'net', 'uts', 'mnt'];
    const host = namespaces(app.proc.pid);
    for (const pid of pids) {
      const own = namespaces(pid);
      const shared = kept.filter((ns) => own[ns] === host[ns]);
      check(`web process ${pid} shares no ${kept.join(', ')} namespace with the host`, shared.length === 0, { host, own });
    }
  }
} catch (error) {
  check('the run completes', false, error.stack);
} finally {
  const closed = await app.close();
  check('the app closes with status 0', closed && closed.code === 0, closed);
  await svc.close();
  await collector.close();
}
finish();
