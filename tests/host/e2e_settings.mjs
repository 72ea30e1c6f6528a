// The settings panel in the real app with a real Secret Service: a saved token goes to the keyring, comes back
// into the field after a restart and is never in the web view's storage; a stored always-on-top of false is
// applied at start; the host says this desktop keeps the window on top. Run by settings_app_test.sh inside its
// display, with gnome-keyring on its D-Bus session.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { check, finish, poll, startCollector, startApp, input, fill, scrollTo, startStandinAvatarService } from './e2e_app.mjs';

const TOKEN = 'panel-token-4d9c1e';
const NAME = 'Panel Nova';
const svc = await startStandinAvatarService();
const collector = await startCollector();

const stored = () => { try { return execFileSync('secret-tool', ['lookup', 'purpose', 'gateway-token'], { encoding: 'utf8' }); } catch { return null; } };
const aboveOthers = (app) => execFileSync('xprop', ['-id', app.window, '_NET_WM_STATE'], { encoding: 'utf8' }).includes('_NET_WM_STATE_ABOVE');

// Every file of the profile and caches, searched for a text as UTF-8 and as UTF-16 (WebKit's local storage
// keeps values as UTF-16).
function filesHolding(text) {
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && needles.some((n) => fs.readFileSync(full).includes(n))) found.push(full);
    }
  };
  walk(process.env.HOME);
  return found;
}

let app = await startApp({ collector });
try {
  const ui = input(app);
  let s = await collector.waitFor((st) => st.onboarding && st.rects['ob-skip']);
  check('a first start shows the wizard', !!s);
  ui.click(s, 'ob-skip');
  s = await collector.waitFor((st) => !st.onboarding && st.rects['settings-btn']);
  check('the window starts above others', await poll(() => aboveOthers(app)));

  ui.click(s, 'settings-btn');
  s = await collector.waitFor((st) => st.settings && st.rects['cfg-token']);
  check('the settings open with an empty token and always-on-top ticked', s && s.values['cfg-token'] === '' && s.alwaysOnTopChecked === true, s && s.values);
  // openbox announces _NET_WM_STATE_ABOVE, and the window is seen to stay above others just before.
  s = await collector.waitFor((st) => st.settings && st.alwaysOnTopAllowed !== null);
  check('the host answers that this desktop allows always-on-top', s && s.alwaysOnTopAllowed === 'true', s && s.alwaysOnTopAllowed);
  check('and the settings say nothing against it', s && s.alwaysOnTopNote === null && s.alwaysOnTopDescribedBy === null, s);
  await fill(app, collector, 'cfg-display-name', NAME);
  await fill(app, collector, 'cfg-token', TOKEN);
  ui.click(await scrollTo(app, collector, 'cfg-always-on-top'), 'cfg-always-on-top');
  const unticked = await collector.waitFor((st) => st.settings && st.alwaysOnTopChecked === false && st.values['cfg-token'] === TOKEN);
  if (!unticked) throw new Error(`the click did not untick always-on-top: ${JSON.stringify(collector.latest())}`);
  ui.click(await scrollTo(app, collector, 'settings-save'), 'settings-save');
  check('Save closes the panel and shows the display name', await collector.waitFor((st) => !st.settings && st.title === NAME));
  check('the token is in the Secret Service', await poll(() => stored() === TOKEN), stored());
  check('unticking always-on-top takes the window out of the above band', await poll(() => !aboveOthers(app)));
  // The record is on disk once the display name is; the token must not be beside it.
  const record = await poll(() => filesHolding(NAME).length > 0 && filesHolding(NAME));
  check('the settings record reached the web view\'s storage', !!record, record);
  check('the token is nowhere in the profile or caches', filesHolding(TOKEN).length === 0, filesHolding(TOKEN));
  const first = await app.close();
  check('the app closes with status 0', first && first.code === 0, first);

  collector.clear();
  app = await startApp({ collector });
  const ui2 = input(app);
  s = await collector.waitFor((st) => !st.onboarding && st.rects['settings-btn']);
  check('after a restart no wizard shows', !!s, collector.latest());
  check('the stored always-on-top of false is applied at start', await poll(() => !aboveOthers(app)));
  ui2.click(s, 'settings-btn');
  s = await collector.waitFor((st) => st.settings && st.rects['cfg-token']);
  check('the token is back in the field', s && s.values['cfg-token'] === TOKEN, s && s.values);
  check('and always-on-top is unticked', s && s.alwaysOnTopChecked === false);
  // Once the app has ended, everything it would write is on disk.
  const second = await app.close();
  check('the app closes with status 0 again', second && second.code === 0, second);
  check('the token is still nowhere in the profile or caches', filesHolding(TOKEN).length === 0, filesHolding(TOKEN));
  check('the token never reaches the app\'s output', !app.out.includes(TOKEN) && !app.err.includes(TOKEN));
} catch (error) {
  check('the scenario ran to its end', false, String(error && error.stack || error));
} finally {
  await app.close();
  await Promise.allSettled([svc.close(), collector.close()]);
}
finish();
