// First speak against the real gateway: the app (stand-ins build of the host, so that the stand-in widget loads)
// talking to OpenClaw, whose agent's model is the stand-in provider. Prints
//   - the time from pressing Enter to the widget's first `speak` of the reply, for the provider's drip reply (five
//     sentences 600 ms apart), and the same from the provider receiving the request;
//   - the characters of conversation the provider is asked with over a 10-turn conversation (every message but the
//     system prompt, summed over the provider's requests).
// Never fails on time. Run through bench/first_speak_openclaw.sh, which provides the display and the gateway.
import { randomBytes } from 'node:crypto';
import { sharedOpenClaw } from '../tests/fixtures/openclaw-gateway.mjs';
import { DRIP } from '../tests/fixtures/model-provider.mjs';
import { poll, sleep, startCollector, startApp, startStandinAvatarService } from '../tests/host/e2e_app.mjs';
import { setUpForGateway, sendAt, providerRequests, requestsFor, promptText, agentBubbles, systemLines } from '../tests/host/e2e_openclaw.mjs';

const REPLIES = Number(process.env.REPLIES || 20);
const TURNS = Number(process.env.TURNS || 10);
const TURN_DEADLINE_MS = 180000;
const RUN = randomBytes(4).toString('hex');

const gw = await sharedOpenClaw();
const svc = await startStandinAvatarService({ widget: { speakBaseMs: 20 } });
const collector = await startCollector();
const app = await startApp({ collector, pollOnly: true });
const speakRecords = () => svc.commands.filter((c) => c.command && c.command.type === 'speak');
const done = (count) => (s) => agentBubbles(s).length + systemLines(s).filter((t) => t.startsWith('⚠ ')).length >= count;

const latencies = [];
const fromProvider = [];
let characters = null;
try {
  await setUpForGateway(app, collector, gw, `agent:main:bench-${RUN}`);

  // A conversation from its start: what the provider reads grows with every turn.
  const sums = [];
  for (let i = 1; i <= TURNS; i++) {
    const word = `chars-${RUN}-${i}`;
    await sendAt(app, collector, `Turn ${i} of the conversation, ${word}`);
    if (!(await collector.waitFor(done(i), TURN_DEADLINE_MS))) throw new Error(`turn ${i} was not answered`);
    const asked = requestsFor(await providerRequests(gw), word);
    sums.push(asked.reduce((n, r) => n + promptText(r).length, 0));
  }
  characters = { total: sums.reduce((a, b) => a + b, 0), last: sums.at(-1), perTurn: sums };

  for (let i = 0; i < REPLIES; i++) {
    const word = `speak-${RUN}-${i}`;
    const answered = TURNS + i + 1;
    const at = await sendAt(app, collector, `[[drip]] ${word}`);
    const first = await poll(() => speakRecords().find((r) => r.at >= at && String(r.command.text).startsWith('Drip one')), TURN_DEADLINE_MS, 10);
    if (!first) throw new Error(`reply ${i} was not spoken: ${JSON.stringify(collector.latest())}`);
    latencies.push(first.at - at);
    const [request] = requestsFor(await providerRequests(gw), word);
    if (request) fromProvider.push(first.at - request.at);
    if (!(await collector.waitFor(done(answered), TURN_DEADLINE_MS))) throw new Error(`reply ${i} did not finish`);
    await sleep(300);
  }
} catch (error) {
  console.error(`first speak against OpenClaw: stopped after ${latencies.length} replies: ${error.message}`);
} finally {
  await app.close();
  await Promise.allSettled([gw.close(), svc.close(), collector.close()]);
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))];
  const f = (ms) => (ms / 1000).toFixed(2);
  return `median ${f(at(0.5))} s (p25 ${f(at(0.25))}, p75 ${f(at(0.75))}, min ${f(sorted[0])}, max ${f(sorted.at(-1))}) over ${sorted.length}`;
}
console.log(`OpenClaw drip reply: ${DRIP.pieces.length} sentences, ${DRIP.intervalMs} ms apart (the whole reply takes the model ` +
  `${((DRIP.pieces.length - 1) * DRIP.intervalMs / 1000).toFixed(1)} s)`);
if (latencies.length) console.log(`first speak after Enter: ${summary(latencies)}`);
if (fromProvider.length) console.log(`first speak after the provider was asked: ${summary(fromProvider)}`);
if (characters) {
  console.log(`conversation the provider was asked with over ${TURNS} turns: ${characters.total} characters ` +
    `(turn ${TURNS} alone: ${characters.last}; per turn ${characters.perTurn.join(', ')})`);
}
