// Takes the window pictures in docs/ from the real app wired to the stand-ins: the wizard's first step, a
// conversation in progress, an open volume popover, the open settings, and the two-column layout at 900 × 640.
// Run through e2e_screenshots.sh, which provides the display.
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startGateway } from '../fixtures/gateway.mjs';
import { poll, sleep, startCollector, startApp, completeWizard, sendTyped, input, startStandinAvatarService } from './e2e_app.mjs';

const docs = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'docs');
const svc = await startStandinAvatarService({ widget: { speakMsPerChar: 60 } });
const gw = await startGateway({ pieceSize: 6, delayMs: 25 });
const collector = await startCollector();
const app = await startApp({ collector });
const ui = input(app);
const shoot = async (name) => {
  // The pointer leaves the buttons, so that no tooltip window covers the picture; transitions end meanwhile.
  execFileSync('xdotool', ['mousemove', '--window', app.window, 20, 330]);
  await sleep(1200);
  execFileSync('import', ['-window', app.window, path.join(docs, name)]);
  console.log(`wrote docs/${name}`);
};

try {
  await collector.waitFor((s) => s.onboarding && s.step === 0);
  await sleep(1500);
  await shoot('wizard.png');
  await completeWizard(app, collector, { avatar: 'standin1', gateway: gw.url, token: 'demo-token' });
  await poll(() => app.titles().includes('Nova'));

  gw.enqueue('Hi! I can **chat** with you, read my answers aloud and keep you company while you work. ' +
    'Try asking me for `a joke`, a summary or a plan for your day.');
  await sendTyped(app, collector, 'Hi Nova! What can you do?');
  await collector.waitFor((s) => s.messages.filter((m) => m.cls.includes('agent')).length === 1);
  gw.enqueue({ text: 'Here is a plan for your morning: first, a short walk.', holdAfter: 1 });
  await sendTyped(app, collector, 'Plan my morning, please.');
  await poll(() => gw.posts()[1]?.held);
  await collector.waitFor((s) => s.loader && s.messages.some((m) => m.cls.includes('typing')));
  await shoot('screenshot.png');
  gw.release();
  await collector.waitFor((s) => s.messages.filter((m) => m.cls.includes('agent')).length === 2);

  let s = await collector.waitFor((st) => st.rects['volume-btn']);
  ui.click(s, 'volume-btn');
  await shoot('popover.png');
  ui.key('Escape');
  await sleep(300);
  execFileSync('xdotool', ['mousemove', '--window', app.window, 180, 300, 'click', '1']);
  await sleep(300);

  s = await collector.waitFor((st) => st.rects['settings-btn']);
  ui.click(s, 'settings-btn');
  await collector.waitFor((st) => st.settings);
  await shoot('settings.png');
  s = await collector.waitFor((st) => st.rects['settings-close']);
  ui.click(s, 'settings-close');
  await collector.waitFor((st) => !st.settings);

  execFileSync('xdotool', ['windowsize', '--sync', app.window, 900, 640]);
  await sleep(1000);
  await shoot('two-column.png');
} finally {
  await app.close();
  await Promise.allSettled([gw.close(), svc.close(), collector.close()]);
}
