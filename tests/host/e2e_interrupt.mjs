// Interrupt in the real app, with real input: a typed question's reply streams (held by the stand-in gateway after
// its first sentence), the avatar speaks that sentence, and the user interrupts, once with the pointer on the
// Interrupt button and once with Escape. The rest of the reply is shown and never spoken; the next reply is.
// Run by interrupt_test.sh inside its display.
import { startGateway } from '../fixtures/gateway.mjs';
import { check, finish, poll, sleep, startCollector, startApp, completeWizard, sendTyped, input, startStandinAvatarService } from './e2e_app.mjs';

// An utterance lasts until it is interrupted (or long after the test has looked).
const UTTERANCE_MS = 120000;
const svc = await startStandinAvatarService({ widget: { speakBaseMs: UTTERANCE_MS } });
const gw = await startGateway({ models: ['stand-in'] });
const collector = await startCollector();
const app = await startApp({ collector });

const commands = (type) => svc.commands.filter((c) => c.command && c.command.type === type).map((c) => c.command);
const speaks = () => commands('speak').map((c) => c.text);
const agentBubbles = (s) => s.messages.filter((m) => m.cls.split(' ').includes('agent')).map((m) => m.text);
const HELD = ['One sentence. Two', ' more words. ', 'Three. ', 'And four.'];

try {
  await completeWizard(app, collector, { avatar: 'standin1', gateway: gw.url, token: 'e2e-token-interrupt' });
  check('the status dot turns connected', await collector.waitFor((s) => s.dot === 'connected'));

  const ways = [
    ['the pointer on the Interrupt button', (s) => input(app).click(s, 'stop-btn')],
    ['the Escape key', () => input(app).key('Escape')],
  ];
  for (const [i, [way, interrupt]] of ways.entries()) {
    gw.enqueue({ pieces: HELD, holdAfter: 1 });
    const spokenBefore = speaks().length;
    await sendTyped(app, collector, `long story ${i + 1}`);
    await poll(() => speaks().length > spokenBefore);
    const offered = await collector.waitFor((s) => s.rects['stop-btn'] && s.stopTitle === 'Interrupt');
    check(`${way}: while a typed question's reply is spoken, the Interrupt button shows`, !!offered, collector.latest());
    if (!offered) continue;
    const stopsBefore = commands('stopSpeaking').length;
    interrupt(offered);
    check(`${way}: the speech stops`, await poll(() => commands('stopSpeaking').length > stopsBefore), svc.commands);
    gw.release();
    const shown = await collector.waitFor((s) => agentBubbles(s).length === i + 1);
    await sleep(1000); // long enough for a sentence that should not come to be spoken
    check(`${way}: the rest of the reply is shown`, shown && agentBubbles(shown)[i] === HELD.join(''), shown && shown.messages);
    check(`${way}: and not spoken`, JSON.stringify(speaks().slice(spokenBefore)) === '["One sentence."]', speaks());
    check(`${way}: the button goes away`, !!(await collector.waitFor((s) => !s.rects['stop-btn'])), collector.latest());
  }

  gw.enqueue('The next reply speaks.');
  const spokenBefore = speaks().length;
  await sendTyped(app, collector, 'and now?');
  await poll(() => speaks().length > spokenBefore);
  check('the next message\'s reply is spoken', speaks()[spokenBefore] === 'The next reply speaks.', speaks());
} catch (error) {
  check('the scenario ran to its end', false, String(error && error.stack || error));
} finally {
  const exited = await app.close();
  check('closing the window ends the app with status 0', exited && exited.code === 0, exited);
  await Promise.allSettled([gw.close(), svc.close(), collector.close()]);
}
finish();
