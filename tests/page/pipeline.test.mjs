// The conversation pipeline end to end in Chromium: the page streams from the stand-in gateway on a loopback
// port and speaks through the stand-in widget routed to the avatar origin.
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { fakeHostBridge } from './harness.mjs';
import { startGateway } from '../fixtures/gateway.mjs';
import {
  standinsSuite, openConversation, widgetCommands, widgetEmit, waitForCommands, setWidgetConfig, playHost, widgetFrame,
} from '../fixtures/page-setup.mjs';


const suite = standinsSuite({
  service: { ttsProvider: 'elevenlabs', widget: { speakBaseMs: 20 } },
  gateway: { reply: 'Default reply.', pieceSize: 6 },
});
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

// Counts the loader's document events, as the loader would hear them, and records every change of the status
// dot with its time.
function countThinkingEvents() {
  window.__thinking = { start: 0, stop: 0 };
  document.addEventListener('thinking:start', () => { window.__thinking.start += 1; });
  document.addEventListener('thinking:stop', () => { window.__thinking.stop += 1; });
  window.__dots = [];
  document.addEventListener('DOMContentLoaded', () => {
    const dot = document.getElementById('status-dot');
    new MutationObserver(() => window.__dots.push([performance.now(), dot.className]))
      .observe(dot, { attributes: true, attributeFilter: ['class'] });
  });
}

async function open(options = {}) {
  const opened = await openConversation(browser, server.url, { service, gateway, initScript: countThinkingEvents, ...options });
  contexts.push(opened.context);
  opened.page.on('console', (m) => opened.logs?.push(m.text()));
  return opened;
}

async function send(page, text) {
  await page.fill('#msg-input', text);
  await page.press('#msg-input', 'Enter');
}

const speaks = async (page) => (await widgetCommands(page)).filter((c) => c.type === 'speak');
const speakTexts = async (page) => (await speaks(page)).map((c) => c.text);
const dotClass = (page) => page.evaluate(() => document.getElementById('status-dot').className);
const waitForBubbles = (page, selector, count) =>
  page.waitForFunction(([s, n]) => document.querySelectorAll(s).length >= n, [selector, count]);

test('a typed message reaches the gateway with its headers and body; the reply is spoken and shown', async () => {
  const { page } = await open({ config: { sessionKey: 'agent:desk:main', token: 'secret-token' } });
  const before = gateway.posts().length;
  gateway.enqueue({ text: 'First sentence here. Second one **bold**! Last bit', pieceSize: 5 });
  await send(page, '  Hello gateway  ');
  await waitForBubbles(page, '.msg.agent', 1);
  const request = gateway.posts()[before];
  assert.equal(request.path, '/v1/chat/completions');
  assert.equal(request.headers['content-type'], 'application/json');
  assert.equal(request.headers.authorization, 'Bearer secret-token');
  assert.equal(request.headers['x-openclaw-agent-id'], 'main');
  assert.equal(request.headers['x-openclaw-session-key'], 'agent:desk:main');
  assert.deepEqual(request.json, { model: 'openclaw:main', messages: [{ role: 'user', content: 'Hello gateway' }], stream: true });
  await waitForCommands(page, (c) => c.type === 'speak', 3);
  assert.deepEqual(await speakTexts(page), ['First sentence here.', 'Second one bold!', 'Last bit']);
  assert.equal(await page.textContent('.msg.user'), 'Hello gateway');
  assert.equal(await page.innerHTML('.msg.agent p'), 'First sentence here. Second one <strong>bold</strong>! Last bit');
  assert.equal(await page.isVisible('.msg.typing'), false);
  assert.deepEqual(await page.evaluate(() => window.__thinking), { start: 1, stop: 1 });
  assert.deepEqual(await page.evaluate(() => conversationHistory.map((t) => t.role)), ['user', 'assistant']);
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'connected');
});

test('each sentence goes to the widget only after the previous speakEnd', async () => {
  const { page } = await open();
  await setWidgetConfig(page, { autoSpeakEnd: false });
  gateway.enqueue({ text: 'One. Two. Three. Four.', pieceSize: 3 });
  await send(page, 'count');
  await waitForBubbles(page, '.msg.agent', 1);
  await waitForCommands(page, (c) => c.type === 'speak', 1);
  // A short quiet period: no second sentence may follow before the first one's speakEnd.
  await page.waitForTimeout(200);
  assert.deepEqual(await speakTexts(page), ['One.']);
  for (const [n, expected] of [[2, 'Two.'], [3, 'Three.'], [4, 'Four.']]) {
    await widgetFrame(page).evaluate(() => window.__finishSpeak());
    await waitForCommands(page, (c) => c.type === 'speak', n);
    assert.equal((await speakTexts(page)).at(-1), expected);
  }
});

test('two sentences in one delta: the first is spoken at once, the second when more text arrives', async () => {
  const { page } = await open();
  const at = gateway.posts().length;
  gateway.enqueue({ pieces: ['Hello there. How are you? ', 'Fine', ' thanks.'], holdAfter: 1 });
  await send(page, 'hi');
  await gateway.waitForPosts(at + 1);
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'speaking'
    || document.getElementById('status-dot').className === 'connected');
  await waitForCommands(page, (c) => c.type === 'speak', 1);
  await page.waitForTimeout(300);
  assert.deepEqual(await speakTexts(page), ['Hello there.']);
  assert.equal(await page.isVisible('.msg.typing'), true);
  gateway.release();
  await waitForBubbles(page, '.msg.agent', 1);
  await waitForCommands(page, (c) => c.type === 'speak', 3);
  assert.deepEqual(await speakTexts(page), ['Hello there.', 'How are you?', 'Fine thanks.']);
});

test('where the rules cut a streamed reply', async () => {
  const { page } = await open();
  const cases = [
    // A decimal point ends a chunk.
    [{ text: 'It costs 3.50 dollars today. Bye', pieceSize: 4 }, ['It costs 3.', '50 dollars today.', 'Bye']],
    // A clause mark before 12 characters blocks the clause rule; the comma after 20 characters cuts.
    [{ text: 'Note: this takes a while, so wait and see', pieceSize: 4 }, ['Note: this takes a while,', 'so wait and see']],
    // A line without a boundary ends at its line break; the lines after it are cut as usual.
    [{ text: 'Intro line\nmore text. Even more. End', pieceSize: 4 }, ['Intro line', 'more text.', 'Even more.', 'End']],
    // Paragraphs and a list: the blank line and the line breaks are never spoken on their own.
    [{ text: 'First paragraph.\n\nSecond paragraph.\r\n\r\nA list:\n- one\n- two', pieceSize: 5 },
      ['First paragraph.', 'Second paragraph.', 'A list:', 'one', 'two']],
    // A line break right after a mark belongs to that sentence.
    [{ text: 'Done.\nNext one here. End', pieceSize: 4 }, ['Done.', 'Next one here.', 'End']],
  ];
  let spoken = 0;
  for (const [reply, expected] of cases) {
    gateway.enqueue(reply);
    await send(page, 'cut');
    spoken += expected.length;
    await waitForCommands(page, (c) => c.type === 'speak', spoken);
    await page.waitForTimeout(100);
    assert.deepEqual((await speakTexts(page)).slice(spoken - expected.length), expected, reply.text);
  }
});

test('an empty stream gives an empty reply: nothing spoken, no fallback', async () => {
  const { page } = await open();
  const at = gateway.posts().length;
  gateway.enqueue({ pieces: [] });
  await send(page, 'say nothing');
  await waitForBubbles(page, '.msg.agent', 1);
  await page.waitForTimeout(300);
  assert.equal(gateway.posts().length, at + 1);
  assert.equal(await page.evaluate(() => document.querySelector('.msg.agent p').textContent), '');
  assert.deepEqual(await speaks(page), []);
  assert.deepEqual(await page.evaluate(() => conversationHistory.at(-1)), { role: 'assistant', content: '' });
});

test('odd streams: invalid and oversized lines, bytes one at a time, characters split across reads', async () => {
  const { page } = await open();
  gateway.enqueue({
    pieces: ['Grüße 😀 aus ', 'Köln. Über', ' alles.'],
    drip: true,
    rawLines: [
      ': a comment',
      'event: ping',
      'data: {not json',
      'data: {"choices":[]}',
      'data: {"choices":[{"delta":{}}]}',
      'data: {"choices":[{"delta":{"content":""}}]}',
      'data:{"choices":[{"delta":{"content":"no blank"}}]}',
      'data: [DONE]',
      'data: ' + JSON.stringify({ choices: [{ delta: { content: 'x'.repeat(20000) + '. ' } }] }) + '\r',
    ],
  });
  await send(page, 'odd');
  await waitForBubbles(page, '.msg.agent', 1);
  const reply = await page.evaluate(() => conversationHistory.at(-1).content);
  assert.equal(reply, 'x'.repeat(20000) + '. Grüße 😀 aus Köln. Über alles.');
  await waitForCommands(page, (c) => c.type === 'speak', 3);
  assert.deepEqual((await speakTexts(page)).map((t) => (t.length > 50 ? t.length : t)), [20001, 'Grüße aus Köln.', 'Über alles.']);
});

test('muted: the reply is shown and nothing is spoken', async () => {
  const { page } = await open();
  await page.click('#volume-btn');
  await page.click('#mute-btn');
  await send(page, 'quiet please');
  await waitForBubbles(page, '.msg.agent', 1);
  await page.waitForTimeout(200);
  assert.deepEqual(await speaks(page), []);
  assert.deepEqual(await page.evaluate(() => speakQueue), []);
  assert.equal(await page.textContent('.msg.agent p'), 'Default reply.');
});

test('the speed rule: only for the provider that takes a speed, and never at 1.0', async () => {
  const cases = [
    [{ ttsSpeed: 1.25 }, 'elevenlabs', 1.25],
    [{ ttsSpeed: 1.0 }, 'elevenlabs', undefined],
    [{ ttsSpeed: 1.25 }, 'azure', undefined],
  ];
  for (const [config, provider, speed] of cases) {
    const { page } = await open({ config });
    // After the widget's own report (its answer to getState), this one is the last word on the provider.
    await waitForCommands(page, (c) => c.type === 'resumeAudio');
    await page.waitForFunction(() => avatarTtsProvider === 'elevenlabs');
    await page.waitForTimeout(100);
    await widgetEmit(page, { event: 'state', provider });
    gateway.enqueue({ text: 'Speed check. Done', pieceSize: 4 });
    await send(page, 'speed');
    await waitForCommands(page, (c) => c.type === 'speak', 2);
    for (const command of await speaks(page)) assert.equal(command.speed, speed, JSON.stringify([config, provider]));
  }
});

test('with 25 turns the request carries the last 20, starting with an assistant turn', async () => {
  const { page } = await open();
  await page.evaluate(() => {
    for (let i = 0; i < 12; i++) {
      conversationHistory.push({ role: 'user', content: 'q' + i }, { role: 'assistant', content: 'a' + i });
    }
  });
  const at = gateway.posts().length;
  await send(page, 'q12');
  await waitForBubbles(page, '.msg.agent', 1);
  const { messages } = gateway.posts()[at].json;
  assert.equal(messages.length, 20);
  assert.deepEqual(messages[0], { role: 'assistant', content: 'a2' });
  assert.deepEqual(messages.at(-1), { role: 'user', content: 'q12' });
});

test('a failing gateway without the host: the fallback fails too, a system line and a red dot for 3 s', async () => {
  const { page } = await open();
  const errors = [];
  page.on('console', (m) => errors.push(m.type() + ' ' + m.text()));
  const at = gateway.posts().length;
  gateway.enqueue({ status: 500, body: 'boom' }, { status: 502, body: 'bad gateway' });
  await send(page, 'fail');
  await waitForBubbles(page, '.msg.system', 1);
  assert.equal(await page.textContent('.msg.system'), '⚠ HTTP 502');
  assert.equal(gateway.posts().length, at + 2);
  assert.equal(gateway.posts()[at + 1].json.stream, undefined);
  assert.equal(gateway.posts()[at + 1].json.messages.length, 1); // the user turn is recorded once
  assert.equal(await page.isVisible('.msg.typing'), false);
  assert.deepEqual(await page.evaluate(() => window.__thinking), { start: 1, stop: 1 });
  assert.ok(errors.some((e) => e.includes('[Quelo] Streaming failed, falling back:')), errors.join('\n'));
  assert.ok(errors.some((e) => e.startsWith('error [Quelo] Error:')), errors.join('\n'));
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'connected', null, { timeout: 60000 });
  const dots = await page.evaluate(() => window.__dots);
  const red = dots.findIndex(([, c]) => c === 'error');
  assert.ok(red >= 0, JSON.stringify(dots));
  assert.equal(dots[red + 1][1], 'connected');
  const held = dots[red + 1][0] - dots[red][0];
  assert.ok(held >= 2990 && held < 6000, `red for ${held} ms`); // 3000 ms, plus what a loaded machine adds
  // The failed message keeps its user turn; the next one is answered.
  await send(page, 'again');
  await waitForBubbles(page, '.msg.agent', 1);
  assert.deepEqual(await page.evaluate(() => conversationHistory.map((t) => t.content)), ['fail', 'again', 'Default reply.']);
});

test('a gateway that refuses the page: without the host the fallback fails; a host that cannot stream relays it, spoken whole', async () => {
  const refusing = await startGateway({ cors: false, reply: 'Relayed. In one **piece**.' });
  try {
    {
      const { page } = await open({ gateway: refusing });
      await send(page, 'no host');
      await waitForBubbles(page, '.msg.system', 1);
      // The browser's own wording of a refused request follows the mark.
      assert.match(await page.textContent('.msg.system'), /^⚠ \S/);
    }
    {
      // The host's streaming command is missing (a host from before it); the one-shot relay answers.
      const host = playHost(fakeHostBridge, { http_stream: undefined });
      const { page } = await open({ gateway: refusing, initScript: host.initScript, prepare: host.prepare });
      await setWidgetConfig(page, { autoSpeakEnd: false });
      await send(page, 'with host');
      await waitForBubbles(page, '.msg.agent', 1);
      const relay = host.calls.filter((c) => c.name === 'http_post');
      assert.equal(relay.length, 1);
      assert.equal(relay[0].args.url, refusing.url + '/v1/chat/completions');
      assert.deepEqual(JSON.parse(relay[0].args.headers), {
        'Content-Type': 'application/json', Authorization: 'Bearer tok-123',
        'x-openclaw-agent-id': 'main', 'x-openclaw-session-key': 'agent:main:main',
      });
      assert.deepEqual(JSON.parse(relay[0].args.body), { model: 'openclaw:main', messages: [{ role: 'user', content: 'with host' }] });
      await waitForCommands(page, (c) => c.type === 'speak', 1);
      await page.waitForTimeout(200);
      assert.deepEqual(await speakTexts(page), ['Relayed. In one piece.']);
      assert.equal(await page.innerHTML('.msg.agent p'), 'Relayed. In one <strong>piece</strong>.');
    }
    {
      // The relay's reply without text is a failure.
      const host = playHost(fakeHostBridge, { http_stream: undefined, http_post: () => JSON.stringify({ choices: [{ message: {} }] }) });
      const { page } = await open({ gateway: refusing, initScript: host.initScript, prepare: host.prepare });
      await send(page, 'empty relay');
      await waitForBubbles(page, '.msg.system', 1);
      assert.equal(await page.textContent('.msg.system'), '⚠ OpenClaw sent no reply text');
    }
  } finally {
    await refusing.close();
  }
});

test('a stream cut in the middle: spoken sentences stay, the fallback reply is spoken whole', async () => {
  const { page } = await open();
  gateway.enqueue(
    { pieces: ['Part one. ', 'Part two. ', 'Part thr'], holdAfter: 2, cutAfter: 3 },
    { text: 'Complete answer. With two sentences.' },
  );
  await send(page, 'cut me');
  await waitForCommands(page, (c) => c.type === 'speak' && c.text === 'Part one.');
  gateway.release();
  await waitForBubbles(page, '.msg.agent', 1);
  await waitForCommands(page, (c) => c.type === 'speak', 2);
  await page.waitForTimeout(200);
  const texts = await speakTexts(page);
  assert.equal(texts[0], 'Part one.');
  assert.equal(texts.at(-1), 'Complete answer. With two sentences.');
  assert.ok(texts.slice(0, -1).every((t) => t.startsWith('Part ')), texts.join('|'));
  assert.equal(await page.textContent('.msg.agent p'), 'Complete answer. With two sentences.');
});

test('messages sent meanwhile wait and are answered in order; none is lost', async () => {
  const { page } = await open();
  const at = gateway.posts().length;
  gateway.enqueue({ text: 'Answer one.', holdAfter: 0 }, 'Answer two.', 'Answer three.');
  await send(page, 'first');
  await gateway.waitForPosts(at + 1);
  await send(page, 'second');
  await send(page, 'third');
  await page.waitForTimeout(200);
  assert.equal(gateway.posts().length, at + 1, 'one request at a time');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.msg.user')].map((e) => e.textContent)), ['first', 'second', 'third']);
  gateway.release();
  await waitForBubbles(page, '.msg.agent', 3);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.msg.agent p')].map((e) => e.textContent)),
    ['Answer one.', 'Answer two.', 'Answer three.']);
  assert.deepEqual(gateway.posts().slice(at).map((r) => r.json.messages.at(-1).content), ['first', 'second', 'third']);
  assert.deepEqual(await page.evaluate(() => window.__thinking), { start: 3, stop: 3 });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'msg-input');
});

test('a new reply drops what an earlier reply still had queued', async () => {
  const { page } = await open();
  await setWidgetConfig(page, { autoSpeakEnd: false });
  gateway.enqueue({ text: 'Old one. Old two. Old three.', pieceSize: 4 }, { text: 'New one. New two.', pieceSize: 4 });
  await send(page, 'first');
  await waitForBubbles(page, '.msg.agent', 1);
  assert.deepEqual(await page.evaluate(() => speakQueue), ['Old two.', 'Old three.']);
  await send(page, 'second');
  await waitForBubbles(page, '.msg.agent', 2);
  await waitForCommands(page, (c) => c.type === 'speak', 2);
  // The stand-in ends an utterance that a new speak cuts short, which may release "New two." as well.
  const texts = await speakTexts(page);
  assert.deepEqual(texts.slice(0, 2), ['Old one.', 'New one.']);
  assert.ok(!texts.some((t) => t.startsWith('Old t')), texts.join('|'));
});

test('a spoken message: the transcript empties the input box and takes the typed road', async () => {
  const { page } = await open();
  // The widget's start-up resumeAudio comes 500 ms after it is ready; counted below, so it is waited for here.
  await waitForCommands(page, (c) => c.type === 'resumeAudio');
  await page.fill('#msg-input', 'half-typed');
  const at = gateway.posts().length;
  await widgetEmit(page, { event: 'transcript', text: 'What time is it' });
  await page.waitForSelector('.msg.user');
  assert.equal(await page.inputValue('#msg-input'), '');
  await waitForBubbles(page, '.msg.agent', 1);
  assert.equal(await page.textContent('.msg.user'), 'What time is it');
  assert.equal(gateway.posts()[at].json.messages.at(-1).content, 'What time is it');
  // resumeAudio goes out with every message.
  const commands = await widgetCommands(page);
  assert.equal(commands.filter((c) => c.type === 'resumeAudio').length, 2);
  // An empty transcript, and white space sent directly, do nothing at all.
  await widgetEmit(page, { event: 'transcript', text: '' });
  await page.evaluate(() => sendMessage('  \n '));
  await page.waitForTimeout(200);
  assert.equal(gateway.posts().length, at + 1);
  assert.equal(await page.locator('.msg.user').count(), 1);
  assert.deepEqual(await page.evaluate(() => window.__thinking), { start: 1, stop: 1 });
});

test('OpenClaw\'s internal reply tokens: alone, no bubble and nothing spoken; inside a reply, not spoken', async () => {
  const cases = [
    { name: 'NO_REPLY in pieces', replies: [{ pieces: ['NO_', 'REPLY'] }], silent: true },
    { name: 'HEARTBEAT_OK in markup, by the fallback', replies: [{ status: 500, body: 'x' }, { text: ' **HEARTBEAT_OK** ' }], silent: true },
    { name: 'a token between sentences', replies: [{ pieces: ['Done. HEART', 'BEAT_OK. Bye', ' now.'] }], spoken: ['Done.', 'Bye now.'] },
    { name: 'a token inside a sentence', replies: [{ text: 'All quiet NO_REPLY here.' }], spoken: ['All quiet here.'] },
  ];
  for (const { name, replies, silent, spoken } of cases) {
    const { page } = await open();
    gateway.enqueue(...replies);
    await send(page, 'anything new?');
    await page.waitForFunction(() => window.__thinking.stop === 1);
    // A reply's sentences follow one another as the avatar's voice plays them out; silence is given 300 ms to break.
    if (spoken) await waitForCommands(page, (c) => c.type === 'speak', spoken.length);
    else await page.waitForTimeout(300);
    const reply = replies.at(-1).text ?? replies.at(-1).pieces.join('');
    if (silent) {
      assert.equal(await page.locator('.msg.agent').count(), 0, name);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.msg.system')].map((e) => e.textContent)),
        ['The agent did not reply.'], name);
      assert.deepEqual(await speakTexts(page), [], name);
    } else {
      assert.equal(await page.textContent('.msg.agent p'), reply, name);
      assert.deepEqual(await speakTexts(page), spoken, name);
    }
    // Once the voice has played out, the dot is back to connected.
    await page.waitForFunction(() => document.getElementById('status-dot').className === 'connected', null, { timeout: 30000 })
      .catch(async () => assert.equal(await dotClass(page), 'connected', name));
    assert.deepEqual(await page.evaluate(() => conversationHistory.at(-1)), { role: 'assistant', content: reply }, name);
  }
});
