// The conversation in the real app: typed messages to the stand-in gateway, sentences to the stand-in widget,
// streaming through the host when the gateway refuses the page, a gateway that is down, and messages queued
// while a reply is still streaming. Run by conversation_test.sh inside its display.
import { startGateway } from '../fixtures/gateway.mjs';
import { check, finish, poll, sleep, startCollector, startApp, completeWizard, sendTyped, startStandinAvatarService } from './e2e_app.mjs';

const TOKEN = 'e2e-token-7f3a';
// Every utterance lasts UTTERANCE_MS in the widget, then it sends speakEnd.
const UTTERANCE_MS = 1500;
// "Promptly" after a speakEnd: the round trip widget -> page -> widget -> stand-in has taken over 2.5 s on a
// machine busy with other builds. The lower bound shows the order; this one only catches a page that stalls.
const PROMPTLY_MS = 8000;
const svc = await startStandinAvatarService({ widget: { speakBaseMs: UTTERANCE_MS } });
// It lists no OpenClaw agents, so the page sends it the history rather than only the new turn.
let gw = await startGateway({ pieceSize: 7, delayMs: 15, models: ['stand-in'] });
const collector = await startCollector();
const app = await startApp({ collector });

const speakRecords = () => svc.commands.filter((c) => c.command && c.command.type === 'speak');
const speaks = () => speakRecords().map((c) => c.command.text);
const bubbles = (s, kind) => s.messages.filter((m) => m.cls.split(' ').includes(kind)).map((m) => m.text);
const quiet = () => sleep(700); // long enough for a speak that should not come to arrive

try {
  await completeWizard(app, collector, { avatar: 'standin1', gateway: gw.url, token: TOKEN });
  check('the widget loads from the stand-in service and reports ready (title is the avatar name)',
    await poll(() => app.titles().includes('Nova')));
  check('the status dot turns connected', await collector.waitFor((s) => s.dot === 'connected'));

  // A streamed reply, held after two pieces so the waiting state can be seen.
  gw.enqueue({ text: 'First sentence here. Second one follows! Is this the **third**?', pieceSize: 7, delayMs: 15, holdAfter: 2 });
  await sendTyped(app, collector, 'Hello gateway');
  await poll(() => gw.posts()[0]?.held);
  const post = gw.posts()[0];
  check('the typed message reaches the gateway', !!post, gw.requests.map((r) => r.method + ' ' + r.path));
  if (post) {
    const h = post.headers;
    check('with the token as a bearer credential', h.authorization === `Bearer ${TOKEN}`, h.authorization);
    check('with the agent id "main" and the session key', h['x-openclaw-agent-id'] === 'main' && h['x-openclaw-session-key'] === 'agent:main:main', h);
    check('with a JSON body: model, the message as the last user turn, stream true',
      post.json && post.json.model === 'openclaw:main' && post.json.stream === true &&
      JSON.stringify(post.json.messages) === JSON.stringify([{ role: 'user', content: 'Hello gateway' }]), post.body);
  }
  const waiting = await collector.waitFor((s) => s.messages.some((m) => m.cls.includes('typing')) && s.loader);
  check('while the reply is awaited the typing indicator and the loader show', !!waiting, collector.latest());
  check('the user bubble shows the message and the input box is empty',
    waiting && bubbles(waiting, 'user').includes('Hello gateway') && waiting.values['msg-input'] === '', waiting);
  check('nothing is spoken before a sentence is complete', speaks().length === 0, speaks());
  gw.release();

  const replied = await collector.waitFor((s) => bubbles(s, 'agent').length === 1);
  check('the agent bubble shows the reply, its markdown rendered',
    replied && bubbles(replied, 'agent')[0] === 'First sentence here. Second one follows! Is this the third?', replied && replied.messages);
  check('the typing indicator and the loader are gone with the reply',
    replied && !replied.messages.some((m) => m.cls.includes('typing')) && !replied.loader);
  // The speak commands reach the stand-in through the widget's frame, which may lag behind the bubble on a busy
  // machine; that the second one waits for the first one's end is the gap check below.
  await poll(() => speaks().length >= 1);
  check('the first sentence is spoken first, on its own', speaks()[0] === 'First sentence here.', speaks());
  await poll(() => speaks().length >= 3);
  await sleep(UTTERANCE_MS + 500);
  check('the sentences are spoken in order, the markdown left out',
    JSON.stringify(speaks()) === '["First sentence here.","Second one follows!","Is this the third?"]', speaks());
  const gaps = speakRecords().slice(1).map((r, i) => r.at - speakRecords()[i].at);
  console.log(`# gaps between speak commands: ${gaps.map((g) => g.toFixed(0)).join(', ')} ms`);
  check('each sentence goes out only after the previous utterance ended (speakEnd), and promptly then',
    gaps.length === 2 && gaps.every((g) => g >= UTTERANCE_MS - 5 && g < UTTERANCE_MS + PROMPTLY_MS), gaps);

  // A gateway that refuses the page's cross-origin request: the host streams the reply, spoken sentence by sentence.
  gw.set({ cors: false, reply: 'Plain answer. It comes in one piece.' });
  const postsBefore = gw.posts().length;
  const spokenBefore = speaks().length;
  await sendTyped(app, collector, 'No CORS please');
  const plain = await collector.waitFor((s) => bubbles(s, 'agent').length === 2);
  check('a gateway refusing cross-origin requests still answers (through the host)',
    plain && bubbles(plain, 'agent')[1] === 'Plain answer. It comes in one piece.',
    { state: collector.latest(), requests: gw.requests.map((r) => `${r.method} ${r.body}`) });
  const answered = gw.posts().slice(postsBefore).filter((p) => p.spec && p.spec.text === 'Plain answer. It comes in one piece.');
  const viaHost = answered.filter((p) => p.headers.origin === undefined);
  check('the host (no browser Origin header) streamed the same request once, with the same credentials',
    viaHost.length === 1 && viaHost[0].json.stream === true && viaHost[0].headers.authorization === `Bearer ${TOKEN}` &&
    viaHost[0].headers['x-openclaw-agent-id'] === 'main' && viaHost[0].headers['x-openclaw-session-key'] === 'agent:main:main' &&
    viaHost[0].json.messages.at(-1).content === 'No CORS please', answered.map((p) => ({ headers: p.headers, body: p.body })));
  await poll(() => speaks().length >= spokenBefore + 2);
  await quiet();
  check('the reply is spoken sentence by sentence',
    JSON.stringify(speaks().slice(spokenBefore)) === '["Plain answer.","It comes in one piece."]', speaks());
  gw.set({ cors: true, reply: 'Default reply.' });

  // A gateway that is down. The widget's speakEnd of the reply above would turn the dot back early, so the
  // failure waits until that utterance is over.
  const lastSpeak = speakRecords().at(-1);
  if (lastSpeak) await sleep(Math.max(0, lastSpeak.at + UTTERANCE_MS + 300 - Date.now()));
  const port = gw.port;
  await gw.close();
  await sendTyped(app, collector, 'Are you there?');
  const failed = await collector.waitFor((s) => s.messages.some((m) => m.cls.includes('system') && m.text.startsWith('⚠ ')));
  check('a gateway that is down gives a "⚠ " system line', !!failed, collector.latest() && collector.latest().messages);
  const back = await collector.waitFor((s) => s.dot !== 'error' && collector.snapshots.some((x) => x.state.dot === 'error'));
  const redFrom = collector.snapshots.find((x) => x.state.dot === 'error');
  const redTo = redFrom && collector.snapshots.find((x) => x.seq > redFrom.seq && x.state.dot !== 'error');
  const redMs = redFrom && redTo ? redTo.at - redFrom.at : null;
  console.log(`# the dot stayed red for ${redMs} ms`);
  check('the dot is red for 3 seconds, then connected again', back && back.dot === 'connected' && redMs >= 2900 && redMs <= 4000, { redMs, dot: back && back.dot });
  check('the typing indicator and loader are gone after the failure', failed && !failed.messages.some((m) => m.cls.includes('typing')) && !failed.loader);

  // Back up; three messages, the second and third sent while the first is still streaming.
  gw = await startGateway({ port, pieceSize: 5, delayMs: 10, models: ['stand-in'] });
  gw.enqueue({ text: 'Reply one.', holdAfter: 1 }, 'Reply two.', 'Reply three.');
  await sendTyped(app, collector, 'm1');
  await poll(() => gw.posts()[0]?.held);
  await sendTyped(app, collector, 'm2');
  await sendTyped(app, collector, 'm3');
  const queued = await collector.waitFor((s) => bubbles(s, 'user').includes('m3'));
  await sleep(500);
  check('messages sent meanwhile wait for the reply in progress', queued && gw.posts().length === 1, gw.posts().map((p) => p.body));
  gw.release();
  const all = await collector.waitFor((s) => bubbles(s, 'agent').length === 5);
  const agentTexts = all ? bubbles(all, 'agent').slice(2) : collector.latest() && bubbles(collector.latest(), 'agent');
  check('every message is answered, in order', JSON.stringify(agentTexts) === '["Reply one.","Reply two.","Reply three."]', agentTexts);
  const lastTurns = gw.posts().map((p) => p.json.messages.at(-1).content);
  check('the gateway received them one after another in the order sent', JSON.stringify(lastTurns) === '["m1","m2","m3"]', lastTurns);
  const third = gw.posts()[2];
  check('the history sent with the last one holds the earlier turns, the failed message included',
    third && third.json.messages.map((m) => m.content).join('|') ===
      'Hello gateway|First sentence here. Second one follows! Is this the **third**?|No CORS please|Plain answer. It comes in one piece.|Are you there?|m1|Reply one.|m2|Reply two.|m3',
    third && third.json.messages.map((m) => m.content));
  check('the token never reaches the app\'s output', !app.out.includes(TOKEN) && !app.err.includes(TOKEN));
} catch (error) {
  check('the scenario ran to its end', false, String(error && error.stack || error));
} finally {
  const exited = await app.close();
  check('closing the window ends the app with status 0', exited && exited.code === 0, exited);
  await Promise.allSettled([gw.close(), svc.close(), collector.close()]);
}
finish();
