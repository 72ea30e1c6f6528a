// Faults in the real app: the gateway cuts a stream, answers 500 with a JSON body, drips bytes, sends invalid and
// oversized lines, or restarts between messages; the widget never ends an utterance or fails while speaking; the
// Secret Service is missing. After each the user has been told where a message is due, the next message is
// answered, and no message or history turn is lost. Run by fault_app_test.sh inside its display.
import { startGateway } from '../fixtures/gateway.mjs';
import {
  check, finish, poll, startCollector, startApp, completeWizard, sendTyped, startStandinAvatarService,
} from './e2e_app.mjs';

const TOKEN = 'fault-token-51c';
const lastUserTurn = (r) => String(r.json?.messages?.at(-1)?.content ?? '');
const svc = await startStandinAvatarService({ widget: { speakBaseMs: 50, autoSpeakEnd: false } });
// The widget never sends speakEnd in this run: every reply's first sentence must still go out at once.
let gw = await startGateway({ pieceSize: 7, models: ['stand-in'], reply: (r) => `Answer to ${lastUserTurn(r)}.` });
const collector = await startCollector();
const app = await startApp({ collector });

const bubbles = (s, kind) => s.messages.filter((m) => m.cls.split(' ').includes(kind)).map((m) => m.text);
const speaks = () => svc.commands.filter((c) => c.command?.type === 'speak').map((c) => c.command.text);
let agentCount = 0;
let systemCount = 0;

// Types `text` and waits for its outcome: a new agent bubble (or a system line when `fails`).
async function exchange(what, text, { fails = false, expectText } = {}) {
  await sendTyped(app, collector, text);
  if (fails) systemCount += 1; else agentCount += 1;
  const s = await collector.waitFor((st) => bubbles(st, 'agent').length >= agentCount &&
    bubbles(st, 'system').length >= systemCount && !st.messages.some((m) => m.cls.includes('typing')), 60000);
  const got = fails ? s && bubbles(s, 'system').at(-1) : s && bubbles(s, 'agent').at(-1);
  check(what, !!s && (expectText instanceof RegExp ? expectText.test(got) : got === expectText),
    { got, messages: collector.latest()?.messages });
  return s;
}

try {
  await completeWizard(app, collector, { avatar: 'standin1', gateway: gw.url, token: TOKEN });
  check('the widget loads and reports ready', await poll(() => app.titles().includes('Nova')));
  const warned = await collector.waitFor((s) => bubbles(s, 'system').some((t) => t.includes('token')));
  check('without the Secret Service the user is told the token is kept only for this run',
    !!warned && /kept only until Quelo closes/.test(bubbles(warned, 'system').join('\n')), collector.latest()?.messages);
  systemCount = warned ? bubbles(warned, 'system').length : 0;

  await exchange('a first message is answered, the token carried from memory', 'hello', { expectText: 'Answer to hello.' });
  check('the request carries the token', gw.posts().at(-1)?.headers.authorization === `Bearer ${TOKEN}`);

  // WebKit reports a chunked body that stops without its last chunk as a normal end, so the page keeps what arrived
  // instead of falling back (Chromium reports the break and the page falls back). Either way the message ends and
  // the next one is answered.
  gw.enqueue({ pieces: ['Half a ', 'sentence. ', 'and the rest'], cutAfter: 2 });
  const cut = await exchange('a stream cut in the middle ends the message', 'cut',
    { expectText: /^(Answer to cut\.|Half a sentence\.\s*)$/ });
  console.log(`# cut stream shown as: ${JSON.stringify(cut && bubbles(cut, 'agent').at(-1))}`);
  await exchange('the message after the cut is answered', 'after cut', { expectText: 'Answer to after cut.' });

  const json = '{"error":{"message":"model crashed","code":500}}';
  gw.enqueue({ status: 500, body: json }, { status: 500, body: json });
  await exchange('a 500 with a JSON body ends in a system line that shows it', 'crash',
    { fails: true, expectText: `⚠ HTTP 500: ${json}` });
  await exchange('the message after it is answered', 'after crash', { expectText: 'Answer to after crash.' });

  gw.enqueue({ text: 'Dripped – ünïcödé 😀 reply.', drip: true });
  await exchange('a reply dripped one byte at a time arrives whole', 'drip', { expectText: 'Dripped – ünïcödé 😀 reply.' });

  const big = 'y'.repeat(1 << 20);
  gw.enqueue({ text: 'Good part.', rawLines: ['data: {not json', `data: {"choices":[{"delta":{"content":"${big}"`, `: ${big}`, 'data: null'] });
  await exchange('invalid and oversized lines are skipped', 'lines', { expectText: 'Good part.' });

  // Restarted between messages: down for one message (a system line), back on the same port for the next.
  const port = gw.port;
  await gw.close();
  await exchange('a gateway that is down gives a system line', 'while down', { fails: true, expectText: /^⚠ / });
  gw = await startGateway({ port, pieceSize: 7, models: ['stand-in'], reply: (r) => `Answer to ${lastUserTurn(r)}.` });
  await exchange('the restarted gateway answers the next message', 'back again', { expectText: 'Answer to back again.' });

  // The widget never ends an utterance, then fails while speaking: the red dot shows and clears, and the next
  // reply is spoken at once.
  gw.enqueue('Stuck one. Never heard.');
  const spokenBefore = speaks().length;
  await exchange('a reply whose utterance never ends is shown', 'stuck', { expectText: 'Stuck one. Never heard.' });
  // The stand-in ends a running utterance (with speakEnd) when the next speak arrives, so here the speak queue
  // moves on with each new sentence; a queue held by a missing speakEnd is covered in the page tests.
  svc.emit({ event: 'speakStart' });
  svc.emit({ event: 'error', message: 'audio device lost' });
  check('the widget error turns the dot red', !!(await collector.waitFor((s) => s.dot === 'error')));
  check('and it recovers', !!(await collector.waitFor((s) => s.dot === 'connected')));
  gw.enqueue('Fresh reply.');
  await exchange('the next message is answered', 'fresh', { expectText: 'Fresh reply.' });
  check('and spoken, though no utterance ever ended',
    await poll(() => speaks().slice(spokenBefore).at(-1) === 'Fresh reply.', 15000), speaks().slice(spokenBefore));

  // Nothing lost: every typed message reached the gateway in order, and the last request carries the history.
  const typed = ['hello', 'cut', 'after cut', 'crash', 'after crash', 'drip', 'lines', 'while down', 'back again', 'stuck', 'fresh'];
  const final = collector.latest();
  check('every typed message is in the transcript, in order',
    JSON.stringify(bubbles(final, 'user')) === JSON.stringify(typed), bubbles(final, 'user'));
  const history = gw.posts().at(-1)?.json?.messages?.filter((t) => t.role === 'user').map((t) => t.content);
  check('the last request carries every user turn, the failed ones included',
    JSON.stringify(history) === JSON.stringify(typed), history);
  check('the app still runs', !app.exited);
} catch (error) {
  check(`no step threw: ${error.message}`, false, collector.latest());
} finally {
  const exited = await app.close();
  check('the app closes normally', exited && exited.code === 0, exited);
  await Promise.allSettled([gw.close(), svc.close(), collector.close()]);
}
finish();
