// Load on the page in Chromium with the stand-in gateway and widget: a thousand messages sent at once are all
// answered in order, and a long spoken conversation keeps the page's memory flat apart from the transcript.
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { AVATAR_PAGE_ORIGIN } from './harness.mjs';
import { standinsSuite, openConversation } from '../fixtures/page-setup.mjs';


const lastUserTurn = (request) => {
  const turns = request.json?.messages || [];
  return String(turns[turns.length - 1]?.content ?? '');
};

// The page under load, not the avatar: the scripted widget speaks each of the thousands of sentences in a
// millisecond, where a voice played over the call would take the better part of a second.
const suite = standinsSuite({
  service: { ttsProvider: 'elevenlabs', widget: { mode: 'scripted', speakBaseMs: 1, reportCommands: false } },
  gateway: { reply: (r) => `Answer to ${lastUserTurn(r)}. Done.`, pieceSize: 40 },
});
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

async function open(options = {}) {
  const opened = await openConversation(browser, server.url, { service, gateway, ...options });
  contexts.push(opened.context);
  return opened;
}

const waitForAgentBubbles = (page, count, timeout) =>
  page.waitForFunction((n) => document.querySelectorAll('#messages .msg.agent').length >= n, count,
    { timeout, polling: 250 });

test('1,000 messages sent in quick succession are all answered, each by its own request, in order', async () => {
  const COUNT = 1000;
  const { page } = await open();
  const first = gateway.posts().length;
  const started = Date.now();
  // Through the chat form, as typing and Enter would; no message waits for an answer before the next is sent.
  await page.evaluate((n) => {
    const input = document.getElementById('msg-input');
    const form = document.getElementById('chat-form');
    for (let i = 0; i < n; i++) {
      input.value = `message ${i}`;
      form.requestSubmit();
    }
  }, COUNT);
  const sentIn = Date.now() - started;
  assert.equal(await page.$$eval('#messages .msg.user', (els) => els.length), COUNT, 'every message shown at once');
  // Generous: on a busy machine the browser may get a fraction of a core.
  await waitForAgentBubbles(page, COUNT, 1500000);
  const answeredIn = Date.now() - started;

  const posts = gateway.posts().slice(first);
  assert.equal(posts.length, COUNT);
  assert.deepEqual(posts.map(lastUserTurn), Array.from({ length: COUNT }, (_, i) => `message ${i}`));
  assert.ok(posts.every((p) => p.json.messages.length <= 20), 'never more than 20 turns in a request');
  const replies = await page.$$eval('#messages .msg.agent', (els) => els.map((e) => e.querySelector('p').textContent));
  assert.deepEqual(replies, Array.from({ length: COUNT }, (_, i) => `Answer to message ${i}. Done.`));
  const state = await page.evaluate(() => ({
    queue: messageQueue.length, processing, history: conversationHistory.length,
    systemLines: document.querySelectorAll('#messages .msg.system').length,
  }));
  assert.deepEqual(state, { queue: 0, processing: false, history: 2 * COUNT, systemLines: 0 });
  console.log(`# load: ${COUNT} messages submitted in ${sentIn} ms, all answered in order after ${answeredIn} ms`);
});

// JS heap in use after a full garbage collection, DOM nodes and event listeners, as Chromium's metrics give them.
async function memory(client) {
  await client.send('HeapProfiler.collectGarbage');
  await client.send('HeapProfiler.collectGarbage');
  const { metrics } = await client.send('Performance.getMetrics');
  const get = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
  return { heap: get('JSHeapUsedSize'), nodes: get('Nodes'), listeners: get('JSEventListeners') };
}

test('an hour of spoken conversation at speed keeps memory flat apart from the transcript', async () => {
  // One exchange every 10 seconds for an hour: the widget hears the user, the reply streams and is spoken
  // sentence by sentence, each sentence ending before the next goes out.
  const EXCHANGES = 360;
  const CHECKPOINTS = [60, 210, 360];
  gateway.set({
    reply: (r) => `You said ${lastUserTurn(r)}. Here is a first thought, and a second one follows; then a third! ` +
      'The **last** sentence closes it.',
    pieceSize: 9,
  });
  const { page, context } = await open();
  const client = await context.newCDPSession(page);
  await client.send('Performance.enable');
  const frame = () => page.frames().find((f) => f.url().startsWith(AVATAR_PAGE_ORIGIN + '/a/'));
  const samples = [];
  const idle = await memory(client);
  for (let i = 1; i <= EXCHANGES; i++) {
    await frame().evaluate((n) => window.__emit({ event: 'transcript', text: `spoken line ${n}` }), i);
    await page.waitForFunction((n) => document.querySelectorAll('#messages .msg.agent').length >= n
      && speakQueue.length === 0 && !currentlySpeaking, i, { timeout: 60000, polling: 20 });
    if (CHECKPOINTS.includes(i)) samples.push({ exchanges: i, ...(await memory(client)) });
  }
  const [a, b, c] = samples;
  const perExchange = (x, y, key) => (y[key] - x[key]) / (y.exchanges - x.exchanges);
  const heapEarly = perExchange(a, b, 'heap');
  const heapLate = perExchange(b, c, 'heap');
  console.log(`# hour at speed: idle heap ${(idle.heap / 1024).toFixed(0)} KiB; ` + samples.map((s) =>
    `${s.exchanges} exchanges: heap ${(s.heap / 1024).toFixed(0)} KiB, ${s.nodes} nodes, ${s.listeners} listeners`)
    .join('; ') + `; heap per exchange ${(heapEarly / 1024).toFixed(1)} then ${(heapLate / 1024).toFixed(1)} KiB`);

  const speaks = (await frame().evaluate(() => window.__commands.map((e) => e.command)))
    .filter((cmd) => cmd.type === 'speak');
  assert.equal(speaks.length, 5 * EXCHANGES, 'every sentence of every reply was spoken');
  // The transcript grows by the same number of nodes and listeners per exchange all along: nothing else piles up.
  assert.equal(perExchange(a, b, 'nodes'), perExchange(b, c, 'nodes'));
  assert.equal(perExchange(a, b, 'listeners'), perExchange(b, c, 'listeners'));
  // What an exchange keeps (two bubbles, two history turns) is a few KiB; a leak of the stream, the speak queue or
  // the timers would show as a rising rate.
  assert.ok(heapLate < 32 * 1024, `heap per exchange ${heapLate} bytes`);
  assert.ok(heapLate <= heapEarly * 1.5 + 4096, `heap per exchange rose from ${heapEarly} to ${heapLate} bytes`);
  const state = await page.evaluate(() => ({ history: conversationHistory.length, queue: messageQueue.length }));
  assert.deepEqual(state, { history: 2 * EXCHANGES, queue: 0 });
});
