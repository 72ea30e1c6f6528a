// The real app on an X display with no window manager: nothing can keep its window above others, so the host
// says so and the settings show the line under the switch, tied to it for screen readers. A window manager that
// announces _NET_WM_STATE_ABOVE (openbox), started while the app runs, takes the line away at the next opening.
import { spawn, execFileSync } from 'node:child_process';
import { check, finish, poll, startCollector, startApp, input, scrollTo, startStandinAvatarService } from './e2e_app.mjs';

const LINE = 'This desktop does not let apps stay on top of other windows.';
const svc = await startStandinAvatarService();
const collector = await startCollector();
const windowManagerUp = () => {
  try { return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).includes('window id'); } catch { return false; }
};

let app;
let openbox;
try {
  check('the display has no window manager', !windowManagerUp());
  app = await startApp({ collector });
  const ui = input(app);
  let s = await collector.waitFor((st) => st.onboarding && st.rects['ob-skip']);
  ui.click(s, 'ob-skip');
  s = await collector.waitFor((st) => !st.onboarding && st.rects['settings-btn']);
  ui.click(s, 'settings-btn');
  s = await collector.waitFor((st) => st.settings && st.alwaysOnTopAllowed !== null && st.alwaysOnTopNote !== null);
  const seen = s || collector.latest();
  check('the host answers that this desktop does not allow always-on-top', seen.alwaysOnTopAllowed === 'false', seen.alwaysOnTopAllowed);
  check('the settings say so under the switch', seen.alwaysOnTopNote === LINE, seen.alwaysOnTopNote);
  check('the switch is described by that line', seen.alwaysOnTopDescribedBy === 'cfg-always-on-top-note', seen.alwaysOnTopDescribedBy);
  check('the switch stays ticked and usable', seen.alwaysOnTopChecked === true && !!(await scrollTo(app, collector, 'cfg-always-on-top')).rects['cfg-always-on-top']);
  ui.click(await scrollTo(app, collector, 'settings-close'), 'settings-close');
  await collector.waitFor((st) => !st.settings);

  openbox = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  check('openbox comes up on the display', await poll(windowManagerUp));
  // Openbox announces itself before it has taken in the windows already shown; a click meanwhile is lost.
  const managed = () => {
    try { return execFileSync('xprop', ['-id', app.window, '_NET_FRAME_EXTENTS'], { encoding: 'utf8' }).includes('='); } catch { return false; }
  };
  check('openbox takes the window in', await poll(managed));
  s = await collector.waitFor((st) => !st.settings && st.rects['settings-btn']);
  // The window manager takes the window in; an answer asked before that could still be the old one, so the
  // settings are opened until the host's answer changes or a minute passes.
  const answered = await poll(async () => {
    ui.click(collector.latest(), 'settings-btn');
    const open = await collector.waitFor((st) => st.settings && st.alwaysOnTopAllowed !== null, 5000);
    if (open && open.alwaysOnTopAllowed === 'true') return open;
    // A click while the window manager takes the window in can be lost: the panel is closed only if it opened.
    if (collector.latest().settings) {
      ui.click(await scrollTo(app, collector, 'settings-close'), 'settings-close');
      await collector.waitFor((st) => !st.settings && st.rects['settings-btn'], 5000);
    }
    return null;
  }, 60000, 500);
  check('with openbox the host answers that the desktop allows it', !!answered, collector.latest().alwaysOnTopAllowed);
  const cleared = await collector.waitFor((st) => st.settings && st.alwaysOnTopNote === null && st.alwaysOnTopDescribedBy === null, 5000);
  check('and at that opening the line is gone', !!cleared, collector.latest());
  ui.click(await scrollTo(app, collector, 'settings-close'), 'settings-close');
  const closed = await app.close();
  check('the app closes with status 0', closed && closed.code === 0, closed);
} catch (error) {
  check('the scenario ran to its end', false, String(error && error.stack || error));
} finally {
  await app?.close();
  openbox?.kill();
  await Promise.allSettled([svc.close(), collector.close()]);
}
finish();
