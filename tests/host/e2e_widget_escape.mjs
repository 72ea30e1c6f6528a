// The avatar widget, a third-party page inside the app, trying to get out of its frame with a user's real click:
// sending the top frame to the app's own address under a user name, to a page it wrote (blob:), to data: or
// about:blank, a step back through the history, a new window; and flooding the page with huge messages. The app's
// page stays shown, its bridge out of reach, no request for the app's origin reaches the network, a refused window
// loads nothing, and the host's memory stays small. Run by widget_escape_test.sh inside its display.
import http from 'node:http';
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';
import { check, finish, poll, sleep, startCollector, startApp, completeWizard, startStandinAvatarService } from './e2e_app.mjs';

const onChromium = process.env.QUELO_ENGINE === 'chromium';
const svc = await startStandinAvatarService();
const collector = await startCollector();

// Whatever answers on the loopback's port 80, where a request for http://quelo.localhost/ would go if it reached the
// network.
const port80 = { requests: [], servers: [] };
for (const host of ['127.0.0.1', '::1']) {
  const server = http.createServer((req, res) => {
    port80.requests.push(`${req.headers.host} ${req.url}`);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<script>fetch("' + svc.url + '/__report", {method: "POST", body: JSON.stringify({act: "escaped", ' +
      'label: "port 80", where: location.href, bridge: typeof window.hostBridge})})</script>');
  });
  try {
    await new Promise((resolve, reject) => { server.once('error', reject); server.listen(80, host, resolve); });
    port80.servers.push(server);
  } catch (error) {
    console.log(`# port 80 on ${host} cannot be taken here (${error.code}): requests there are not seen`);
  }
}

const app = await startApp({ collector });
const managedWindows = () => (execFileSync('xprop', ['-root', '_NET_CLIENT_LIST'], { encoding: 'utf8' }).match(/0x[0-9a-f]+/g) || []);
const memory = (field) => {
  const line = fs.readFileSync(`/proc/${app.proc.pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(field + ':'));
  return line ? Number(line.split(/\s+/)[1]) / 1024 : NaN;  // MB
};
const report = async (act, since, timeoutMs = 10000) => poll(() => svc.reports.slice(since).find((r) => r.act === act), timeoutMs);
const originOf = (href) => String(href).split('/').slice(0, 3).join('/');

// A click in the middle of the avatar's frame, where nothing of the page covers it.
const clickWidget = (state) => {
  const [x, y, w, h] = state.frameRect;
  execFileSync('xdotool', ['windowactivate', '--sync', app.window]);
  execFileSync('xdotool', ['mousemove', '--window', app.window, String(Math.round(x + w / 2)), String(Math.round(y + h * 0.35)), 'click', '1']);
};

try {
  await completeWizard(app, collector, { avatar: 'standin1', gateway: 'http://127.0.0.1:9', token: 'escape-token' });
  check('the widget loads and reports ready (title is the avatar name)', await poll(() => app.titles().includes('Nova'), 30000));
  check('the widget listens for the test\'s acts', await poll(() => svc.listenerCount() > 0, 10000));
  const shown = collector.latest();
  const appOrigin = originOf(shown.href);
  check('the app\'s page is shown', /^(http|quelo):\/\//.test(appOrigin), shown.href);
  const userNamed = appOrigin.replace('://', '://bar@') + '/';

  const escapes = [
    { label: `the app's own address under a user name (${userNamed})`, what: 'top', url: userNamed },
    { label: 'a page the widget wrote (blob:)', what: 'top-blob' },
    { label: 'data:', what: 'top', url: 'data:text/html,<title>Sign in</title><p>Enter your token</p>' },
    { label: 'about:blank', what: 'top', url: 'about:blank' },
    { label: 'a step back through the history', what: 'back' },
  ];
  for (const escape of escapes) {
    // The widget's control channel comes back with the page if the page was replaced.
    await poll(() => svc.listenerCount() > 0, 30000);
    const since = svc.reports.length;
    svc.emit({ act: 'arm', what: escape.what, url: escape.url });
    const armed = await report('arm', since);
    check(`the widget is armed: ${escape.label}`, armed && armed.value === 'armed ' + escape.what, armed);
    const state = await collector.waitFor((s) => s.frameRect && s.href && s.href.startsWith(appOrigin + '/'), 20000);
    clickWidget(state);
    await sleep(1500);
    // Whatever the top frame showed meanwhile, the app's page is what it shows now (and the observer, which runs in
    // every document of the top frame, says so).
    const isAppsPage = (s) => s && s.href.startsWith(appOrigin + '/') && !s.onboarding && s.rects['msg-input'];
    const now = await poll(() => isAppsPage(collector.latest()), 20000);
    check(`the app's page is shown after ${escape.label}`, now, collector.latest() && collector.latest().href);
    await sleep(1000);
    check(`it stays shown after ${escape.label}`, isAppsPage(collector.latest()), collector.latest().href);
    check(`nothing reached port 80 after ${escape.label}`, port80.requests.length === 0, port80.requests);
  }
  const escaped = svc.reports.filter((r) => r.act === 'escaped');
  check('no document the widget sent the top frame to reached the bridge', escaped.every((r) => r.bridge === 'undefined'), escaped);
  check('the app still has one window', managedWindows().length === 1, managedWindows());

  // New windows, asked for by a click: none opens, none loads.
  for (const what of ['popup', 'popup-link']) {
    await poll(() => svc.listenerCount() > 0, 30000);
    const since = svc.reports.length;
    svc.emit({ act: 'arm', what, url: `${svc.url}/__popup-${what}` });
    await report('arm', since);
    clickWidget(await collector.waitFor((s) => s.frameRect, 20000));
  }
  await sleep(3000);
  check('a refused window never asked for its page', !svc.requests.some((r) => r.path.includes('__popup')),
    svc.requests.filter((r) => r.path.includes('__popup')).map((r) => r.path));
  check('no second window stays open', managedWindows().length === 1, managedWindows());

  // Three 40 MB messages: the host's memory stays small and the page keeps working.
  await poll(() => svc.listenerCount() > 0, 30000);
  const before = memory('VmRSS');
  const since = svc.reports.length;
  svc.emit({ act: 'flood', bytes: 40 * 1024 * 1024, count: 3 });
  check('the widget sent its three huge messages', await report('flood', since, 60000));
  await sleep(5000);
  const peak = memory('VmHWM');
  console.log(`# host memory: ${before.toFixed(1)} MB before the flood, peak ${peak.toFixed(1)} MB`);
  check('the flood adds less than 50 MB to the host at its peak', peak - before < 50, { before, peak });
  if (onChromium) check('the host\'s peak stays under 100 MB', peak < 100, { peak });
  const widgetAlive = await poll(() => collector.latest() && collector.latest().widgetEvents.some((e) => e.name === 'error'), 30000);
  check('the page heard the widget and still answers', widgetAlive && collector.latest().href.startsWith(appOrigin + '/'),
    { dot: collector.latest().dot, events: collector.latest().widgetEvents.slice(-5), href: collector.latest().href });
} catch (error) {
  check('the run completes', false, error.stack);
} finally {
  if (process.env.E2E_TRACE_FILE) fs.writeFileSync(process.env.E2E_TRACE_FILE, app.err);
  const closed = await app.close();
  check('the app closes with status 0', closed && closed.code === 0, closed);
  for (const server of port80.servers) server.close();
  await svc.close();
  await collector.close();
}
finish();
