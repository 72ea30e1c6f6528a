// The real app on WebKitGTK, which ships without WebRTC and with a MediaRecorder that records nothing: the page shows the plain-words line in
// the avatar area from the start, the widget still loads behind it, and a typed message is answered.
// Run by engine_notice_test.sh inside its display.
import { startGateway } from '../fixtures/gateway.mjs';
import { check, finish, poll, startCollector, startApp, completeWizard, sendTyped, startStandinAvatarService } from './e2e_app.mjs';

const LINE = 'This window\'s web engine has no WebRTC (RTCPeerConnection) and no MediaRecorder that records sound, so the avatar cannot '
  + 'show itself or speak here. Text chat still works. For the full avatar, install Chromium (sudo apt install '
  + 'chromium) and start Quelo again.';
const svc = await startStandinAvatarService();
const gw = await startGateway({ reply: 'Text chat works here.', models: ['stand-in'] });
const collector = await startCollector();
const app = await startApp({ collector });

try {
  const first = await collector.waitFor((s) => s.onboarding);
  check('the line shows from the first start, in plain words', first && first.engineNotice === LINE, first && first.engineNotice);
  await completeWizard(app, collector, { avatar: 'standin1', gateway: gw.url, token: 'tok-engine' });
  check('the widget still loads behind the line and reports ready', await poll(() => app.titles().includes('Nova')));
  check('the line stays', collector.latest().engineNotice === LINE, collector.latest().engineNotice);
  await sendTyped(app, collector, 'Can you read me?');
  const replied = await collector.waitFor((s) => s.messages.some((m) => m.cls.split(' ').includes('agent')));
  check('a typed message reaches the gateway and its reply shows',
    replied && replied.messages.some((m) => m.text === 'Text chat works here.'), replied && replied.messages);
  check('the message box, send and settings stay within reach beside the line',
    ['msg-input', 'send-btn', 'settings-btn'].every((id) => collector.latest().rects[id]), collector.latest().rects);
} catch (error) {
  check('the scenario ran to its end', false, String(error && error.stack || error));
} finally {
  const exited = await app.close();
  check('the app exits cleanly when its window is closed', exited && exited.code === 0, exited);
  await Promise.allSettled([gw.close(), svc.close(), collector.close()]);
}
finish();
