// First-speak latency in the real app: from the stand-in gateway writing the piece that completes the reply's
// first sentence to the stand-in widget receiving its `speak`. The first sentence counts as complete when the
// next piece starts another chunk (the page speaks a chunk once something follows it), so the timed write is
// the reply's second piece. Prints median, p99, mean and range over the replies; never fails on time.
// Run through bench/first_speak_latency.sh, which provides the display and the stand-ins build.
import { startGateway } from '../tests/fixtures/gateway.mjs';
import { poll, sleep, startCollector, startApp, completeWizard, input, startStandinAvatarService } from '../tests/host/e2e_app.mjs';

const REPLIES = Number(process.env.REPLIES || 100);
const PIECES = ['This is the first sentence of the reply.', ' Then a second', ' one comes.'];

const svc = await startStandinAvatarService({ widget: { speakBaseMs: 20 } });
const gw = await startGateway({ reply: { pieces: PIECES, delayMs: 40 } });
const collector = await startCollector();
const app = await startApp({ collector, pollOnly: true });
const speaks = () => svc.commands.filter((c) => c.command && c.command.type === 'speak');
const latencies = [];
try {
  await completeWizard(app, collector, { avatar: 'bench', gateway: gw.url, token: 'bench-token' });
  if (!(await poll(() => app.titles().includes('Nova'), 30000))) throw new Error('the widget did not get ready');
  const ui = input(app);
  const s = await collector.waitFor((st) => st.rects['msg-input']);
  ui.click(s, 'msg-input');
  for (let i = 0; i < REPLIES; i++) {
    const before = speaks().length;
    ui.type(`m${i}`);
    ui.key('Return');
    // Both utterances of the reply: the first sentence, then the rest once the first has ended.
    if (!(await poll(() => speaks().length >= before + 2, 20000, 10))) throw new Error(`reply ${i} was not spoken`);
    const request = gw.posts()[i];
    const first = speaks()[before];
    if (!request || first.command.text !== PIECES[0]) throw new Error(`reply ${i}: unexpected speak ${first.command.text}`);
    latencies.push(first.at - request.writes[1].at);
    await sleep(50);
  }
} catch (error) {
  console.error(`first-speak latency: stopped after ${latencies.length} replies: ${error.message}`);
} finally {
  await app.close();
  await Promise.allSettled([gw.close(), svc.close(), collector.close()]);
}
if (latencies.length) {
  const sorted = [...latencies].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  const f = (ms) => ms.toFixed(1);
  console.log(`first-speak latency over ${sorted.length} replies: median ${f(at(0.5))} ms, p99 ${f(at(0.99))} ms, ` +
    `mean ${f(mean)} ms, min ${f(sorted[0])} ms, max ${f(sorted[sorted.length - 1])} ms`);
}
