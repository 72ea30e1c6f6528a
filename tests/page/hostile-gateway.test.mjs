// Faults of the outside services, one after another in one conversation, in Chromium with the stand-in gateway,
// the stand-in widget and the host's relay played from the test: after each fault the user has been told where a
// message is due, the next message is answered, and no queued message, history turn or setting is lost.
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { fakeHostBridge, AVATAR_PAGE_ORIGIN } from './harness.mjs';
import { startGateway } from '../fixtures/gateway.mjs';
import { standinsSuite, openConversation, widgetCommands, waitForCommands, playHost } from '../fixtures/page-setup.mjs';


const lastUserTurn = (request) => {
  const turns = request.json?.messages || [];
  return String(turns[turns.length - 1]?.content ?? '');
};
const standardReply = (r) => `Answer to ${lastUserTurn(r)}.`;

const suite = standinsSuite({
  service: { ttsProvider: 'elevenlabs', widget: { speakBaseMs: 5 } },
  // A gateway that does not keep the conversation itself, so every request carries the last 20 turns.
  gateway: { reply: standardReply, pieceSize: 6, models: ['stand-in'] },
});
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

async function send(page, text) {
  await page.fill('#msg-input', text);
  await page.press('#msg-input', 'Enter');
}

const transcript = (page) => page.$$eval('#messages .msg:not(.typing)', (els) => els.map((e) => {
  const copy = e.cloneNode(true);
  copy.querySelector('.msg-actions')?.remove();
  return `${e.classList[1]}: ${copy.textContent}`;
}));

const waitForBubbles = (page, count) =>
  page.waitForFunction((n) => document.querySelectorAll('#messages .msg:not(.typing)').length >= n, count,
    { timeout: 60000 });

const frameOf = (page) => page.frames().find((f) => f.url().startsWith(AVATAR_PAGE_ORIGIN + '/a/'));

test('a conversation survives every gateway fault in turn and loses nothing', async () => {
  const host = playHost(fakeHostBridge);
  const opened = await openConversation(browser, server.url, {
    service, gateway, initScript: host.initScript, prepare: host.prepare,
    config: { sessionKey: 'agent:desk:main', displayName: 'Nova', volume: 40, extraField: 'kept' },
  });
  contexts.push(opened.context);
  const { page, errors } = opened;
  const storedBefore = await page.evaluate(() => localStorage.getItem('quelo-config'));
  const expected = [];
  let bubbles = 0;
  // Sends `text` while `fault` answers it; the messages in `queued` are typed while it is in flight.
  const step = async (name, text, fault, { shown, queued = [] }) => {
    if (fault) gateway.enqueue(...fault);
    await send(page, text);
    for (const q of queued) await send(page, q);
    bubbles += 2 + 2 * queued.length;
    expected.push(`user: ${text}`, ...queued.map((q) => `user: ${q}`));
    await waitForBubbles(page, bubbles);
    expected.push(shown, ...queued.map((q) => `agent: Answer to ${q}.`));
    const seen = await transcript(page);
    assert.deepEqual([...seen].sort(), [...expected].sort(), name);
  };

  await step('cut in the middle', 'one', [{ pieces: ['Half a ', 'sentence. ', 'and th'], cutAfter: 2 }],
    { shown: 'agent: Answer to one.', queued: ['one-b'] });
  await step('500 with a JSON body, twice', 'two',
    [{ status: 500, body: '{"error":{"message":"model crashed"}}' }, { status: 500, body: '{"error":{"message":"model crashed"}}' }],
    { shown: 'system: ⚠ HTTP 500: {"error":{"message":"model crashed"}}', queued: ['two-b'] });
  await step('bytes one at a time', 'three', [{ text: 'Dripped reply – ünïcödé 😀 arrives.', drip: true }],
    { shown: 'agent: Dripped reply – ünïcödé 😀 arrives.' });
  const huge = 'x'.repeat(1 << 20);
  await step('invalid and oversized lines', 'four', [{
    text: 'Good part.',
    rawLines: ['data: {not json', `data: {"choices":[{"delta":{"content":"${huge}"`, `: ${huge}`, 'event: ping',
      'data: {"choices":[]}', 'data: {"choices":[{"delta":{"content":42}}]}', 'data: null', '\u0000\u0001garbage'],
  }], { shown: 'agent: Good part.' });

  // A stall holds the queue until the connection closes: the gateway restarts, the stall breaks, the fallback
  // meets the gateway gone and says so; the message typed meanwhile waits and is answered by the new gateway.
  const port = gateway.port;
  gateway.enqueue({ stall: true });
  await send(page, 'five');
  await gateway.waitForPosts(gateway.posts().length, 30000);
  await page.waitForFunction(() => processing === true && messageQueue.length === 0);
  await send(page, 'five-b');
  assert.equal(await page.evaluate(() => messageQueue.length), 1, 'the second message waits behind the stall');
  const old = gateway;
  await old.close();
  await page.waitForFunction(() => document.querySelectorAll('#messages .msg.system').length >= 2, null,
    { timeout: 60000 });
  gateway = suite.gateway = await startGateway({ port, reply: standardReply, pieceSize: 6, models: ['stand-in'] });
  bubbles += 4;
  await waitForBubbles(page, bubbles);
  const afterStall = await transcript(page);
  const line = afterStall.find((t) => t.startsWith('system: ⚠ Request failed'));
  assert.ok(line, JSON.stringify(afterStall));
  // The message typed meanwhile goes out as soon as the stalled one has failed, which may be just before the new
  // gateway listens: then it fails visibly too. Either way it is answered or reported, never lost.
  const fiveB = afterStall.includes('agent: Answer to five-b.') ? 'agent: Answer to five-b.' : line;
  expected.push('user: five', 'user: five-b', line, fiveB);
  assert.deepEqual([...afterStall].sort(), [...expected].sort());

  await step('restarted between messages', 'six', null, { shown: 'agent: Answer to six.' });

  // Nothing lost: every user turn in order, each answered turn after its question, the last request carrying
  // the last 20 turns, the settings as stored.
  const history = await page.evaluate(() => conversationHistory.map((t) => `${t.role}: ${t.content}`));
  const users = history.filter((t) => t.startsWith('user: ')).map((t) => t.slice(6));
  assert.deepEqual(users, ['one', 'one-b', 'two', 'two-b', 'three', 'four', 'five', 'five-b', 'six']);
  const failed = fiveB === line ? ['two', 'five', 'five-b'] : ['two', 'five'];
  for (const u of users) {
    const i = history.indexOf(`user: ${u}`);
    if (failed.includes(u)) assert.ok(!history[i + 1]?.startsWith('assistant: '), `${u} has no answer turn`);
    else assert.ok(history[i + 1]?.startsWith('assistant: '), `${u} is answered right after`);
  }
  const lastRequest = gateway.posts().at(-1).json.messages.map((t) => `${t.role}: ${t.content}`);
  assert.deepEqual(lastRequest, history.slice(-20, -1));
  assert.equal(await page.evaluate(() => localStorage.getItem('quelo-config')), storedBefore);
  assert.deepEqual(await page.evaluate(() => [config.sessionKey, config.displayName, config.volume, config.extraField]),
    ['agent:desk:main', 'Nova', 40, 'kept']);
  assert.equal(gateway.posts().at(-1).headers['x-openclaw-session-key'], 'agent:desk:main');
  assert.deepEqual(errors, []);
});

test('a widget that never ends an utterance, or fails while speaking, holds speech only until the next reply', async () => {
  const opened = await openConversation(browser, server.url, { service, gateway });
  contexts.push(opened.context);
  const { page } = opened;
  await frameOf(page).evaluate(() => { window.__widgetConfig.autoSpeakEnd = false; });
  const speaks = async () => (await widgetCommands(page)).filter((c) => c.type === 'speak').map((c) => c.text);

  gateway.enqueue('First one. Second one. Third one.');
  await send(page, 'talk');
  await waitForBubbles(page, 2);
  assert.deepEqual(await speaks(page), ['First one.'], 'no speakEnd: the rest waits');
  assert.equal(await page.evaluate(() => speakQueue.length), 2);

  // The widget reports an error in the middle of the utterance: the user sees the red dot, then it recovers.
  await frameOf(page).evaluate(() => window.__emit({ event: 'error', message: 'audio device lost' }));
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'error', null,
    { polling: 50, timeout: 60000 });
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'connected', null,
    { timeout: 60000 });

  // The next reply drops the stuck sentences and speaks at once; the widget's speakEnd then drains as usual.
  gateway.enqueue('New reply here. And its end.');
  await send(page, 'again');
  await waitForBubbles(page, 4);
  // The stand-in ends a running utterance (with speakEnd) when the next speak arrives, so whether the reply's
  // second sentence is still queued at this point depends on timing; wait for the first to reach the widget.
  await waitForCommands(page, (c) => c.type === 'speak' && c.text === 'New reply here.');
  await frameOf(page).evaluate(() => { window.__widgetConfig.autoSpeakEnd = true; window.__finishSpeak(); });
  await page.waitForFunction(() => !currentlySpeaking && speakQueue.length === 0, null, { timeout: 60000 });
  assert.deepEqual(await speaks(page), ['First one.', 'New reply here.', 'And its end.']);
  assert.deepEqual(await transcript(page), ['user: talk', 'agent: First one. Second one. Third one.',
    'user: again', 'agent: New reply here. And its end.']);
});

test('without a token store the token is kept for the run and every message still carries it', async () => {
  const host = playHost(fakeHostBridge, {
    get_token: async () => { throw 'Could not read the token: no Secret Service'; },
    set_token: async () => { throw 'Could not save the token: no Secret Service'; },
  });
  const opened = await openConversation(browser, server.url, {
    service, gateway, initScript: host.initScript, prepare: host.prepare, config: { token: 'from-old-record' },
  });
  contexts.push(opened.context);
  const { page, errors } = opened;
  for (const text of ['first', 'second']) {
    await send(page, text);
    await page.waitForFunction((t) => [...document.querySelectorAll('#messages .msg.agent')]
      .some((e) => e.textContent.includes(`Answer to ${t}.`)), text, { timeout: 60000 });
    assert.equal(gateway.posts().at(-1).headers.authorization, 'Bearer from-old-record');
  }
  const lines = await page.$$eval('#messages .msg.system', (els) => els.map((e) => e.textContent));
  assert.equal(lines.length, 1, JSON.stringify(lines));
  assert.match(lines[0], /^⚠ Could not save the token: no Secret Service/);
  // The store took nothing, so the old record keeps its token for the next start, where it was already.
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('quelo-config')).token), 'from-old-record');
  assert.deepEqual(errors, []);
});

test('corrupt or wrongly typed stored settings: the page starts, talks, and a save repairs the record', async () => {
  const records = [
    '{"avatar":"nova42","openclaw":',
    '\u0000\uffff',
    '[]',
    '42',
    'null',
    '{"avatar":"nova42","openclaw":"GATEWAY","displayName":{"x":1},"sessionKey":["a"],"ttsSpeed":"fast",' +
      '"volume":"loud","alwaysOnTop":"no"}',
    '{"avatar":"nova42","openclaw":"GATEWAY","displayName":null,"sessionKey":null,"ttsSpeed":null,"volume":null}',
    '{"avatar":"nova42","openclaw":"GATEWAY","__proto__":{"polluted":true},"constructor":{"prototype":{"p":1}}}',
  ];
  for (const raw of records) {
    const text = raw.replace('GATEWAY', gateway.url);
    const host = playHost(fakeHostBridge);
    const opened = await openConversation(browser, server.url, {
      service, gateway, initScript: host.initScript, prepare: host.prepare, waitReady: false,
    });
    contexts.push(opened.context);
    // Replace the stored record before a fresh start of the page.
    await opened.page.evaluate((t) => localStorage.setItem('quelo-config', t), text);
    await opened.page.reload();
    const { page, errors } = opened;
    await page.waitForFunction(() => typeof config === 'object');
    assert.equal(await page.evaluate(() => ({}).polluted ?? null), null, `${raw}: no prototype pollution`);
    if (text.includes(gateway.url)) {
      await page.waitForFunction(() => avatarReady === true, null, { timeout: 60000 });
      await send(page, 'still here');
      await page.waitForFunction(() => document.querySelectorAll('#messages .msg.agent').length === 1, null,
        { timeout: 60000 });
    }
    // A save from the settings panel writes a well-formed record again.
    await page.evaluate(() => document.getElementById('settings-btn').click());
    await page.fill('#cfg-display-name', 'Repaired');
    await page.click('#settings-save');
    await page.waitForFunction(() => { try { return JSON.parse(localStorage.getItem('quelo-config')).displayName === 'Repaired'; } catch { return false; } });
    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('quelo-config')));
    assert.equal(typeof saved.sessionKey, 'string', raw);
    assert.deepEqual(errors.map(String), [], raw);
    await opened.context.close();
  }
});
