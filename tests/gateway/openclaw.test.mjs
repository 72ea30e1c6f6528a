// The real agent gateway users run, OpenClaw, as Quelo meets it: its chat completions endpoint streamed and in one
// answer, its model list, its refusals (token, switched-off endpoint, cross-origin preflight), a failed agent run,
// text around a tool call, and the conversation it keeps per session key. The agent's model is the stand-in
// provider, which plays scripted replies and records what OpenClaw asks it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { sharedOpenClaw, providerRequests } from '../fixtures/openclaw-gateway.mjs';
import { DRIP, FAILURE, SCRIPTS, messageText } from '../fixtures/model-provider.mjs';

const RUN = randomBytes(4).toString('hex');
const SLOW = { timeout: 180000 };
let gw;
let gwOff;

before(async () => {
  // The gateway with the endpoint switched off (OpenClaw's default) starts alongside the one with it on.
  [gw, gwOff] = await Promise.all([sharedOpenClaw(), sharedOpenClaw({ chatCompletions: false })]);
  if (gw.startMs && gwOff.startMs) {
    console.log(`# OpenClaw answered after ${(gw.answeringMs / 1000).toFixed(1)} s, its first agent run was done after ` +
      `${(gw.startMs / 1000).toFixed(1)} s; with the endpoint off it answered after ${(gwOff.startMs / 1000).toFixed(1)} s`);
  }
}, { timeout: 1200000 });

after(async () => {
  for (const target of [gw, gwOff]) {
    const refused = target?.output?.().match(/\[loopback-only\] .*/g);
    if (refused) console.log(`# ${[...new Set(refused)].join('; ')}`);
  }
  await Promise.allSettled([gw && gw.close(), gwOff && gwOff.close()]);
});

// Posts as Quelo does: bearer token, agent "main", a session key, model "openclaw:main".
function chat(target, { messages, stream = true, session = `agent:main:quelo-test-${RUN}`, token = target.token, headers = {} }) {
  return fetch(`${target.url}/v1/chat/completions`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${token}`,
      'x-openclaw-agent-id': 'main',
      'x-openclaw-session-key': session,
      ...headers,
    },
    body: JSON.stringify({ model: 'openclaw:main', stream, messages }),
  });
}

// Reads a streamed answer as it arrives: every line with the time it came, and the data events.
async function readStream(res) {
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const lines = [];
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    const at = performance.now();
    buffer += decoder.decode(value ?? new Uint8Array(), { stream: !done });
    const parts = buffer.split('\n');
    buffer = parts.pop();
    for (const line of parts) lines.push({ at, line });
    if (done) break;
  }
  if (buffer) lines.push({ at: performance.now(), line: buffer });
  const events = lines.filter((l) => l.line.startsWith('data: ')).map((l) => {
    const payload = l.line.slice(6).trim();
    return { at: l.at, payload, json: payload === '[DONE]' ? null : JSON.parse(payload) };
  });
  const contents = events.filter((e) => e.json?.choices?.[0]?.delta?.content);
  return { lines, events, contents, text: contents.map((e) => e.json.choices[0].delta.content).join('') };
}

const user = (content) => ({ role: 'user', content });
const nonce = (name) => `${name}-${RUN}-${randomBytes(3).toString('hex')}`;

// The provider's requests whose messages mention `word`, and the text of each request without its system prompt.
async function providerRequestsFor(word) {
  const all = await providerRequests(gw);
  return all.filter((r) => r.json && JSON.stringify(r.json.messages).includes(word)).map((r) => ({
    ...r,
    promptText: r.json.messages.filter((m) => m.role !== 'system').map(messageText).join('\n'),
  }));
}
const occurrences = (text, word) => text.split(word).length - 1;

test('GET /v1/models lists the agent targets, every id starting with "openclaw"', async () => {
  const res = await fetch(`${gw.url}/v1/models`, { headers: { Authorization: `Bearer ${gw.token}` } });
  assert.equal(res.status, 200);
  const body = await res.json();
  assert.equal(body.object, 'list');
  const ids = body.data.map((m) => m.id);
  assert.deepEqual(ids, ['openclaw', 'openclaw/default', 'openclaw/main']);
  assert.ok(body.data.every((m) => m.object === 'model' && m.owned_by === 'openclaw'), JSON.stringify(body));
});

test('a wrong or missing token is refused with 401 and an OpenAI-style error, and no agent run starts', async () => {
  const word = nonce('refused');
  const cases = [
    ['chat, wrong token', () => chat(gw, { messages: [user(word)], token: 'wrong-token' })],
    ['chat, no token', () => fetch(`${gw.url}/v1/chat/completions`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ model: 'openclaw:main', messages: [user(word)] }) })],
    ['models, wrong token', () => fetch(`${gw.url}/v1/models`, { headers: { Authorization: 'Bearer wrong-token' } })],
    ['models, no token', () => fetch(`${gw.url}/v1/models`)],
  ];
  for (const [name, send] of cases) {
    const res = await send();
    assert.equal(res.status, 401, name);
    assert.match(res.headers.get('content-type'), /^application\/json/, name);
    assert.deepEqual(await res.json(), { error: { message: 'Unauthorized', type: 'unauthorized' } }, name);
  }
  assert.equal((await providerRequestsFor(word)).length, 0);
});

test('the cross-origin preflight is refused (405, no Access-Control-Allow-* headers), so a page cannot stream from it', async () => {
  const preflight = await fetch(`${gw.url}/v1/chat/completions`, {
    method: 'OPTIONS',
    headers: {
      Origin: 'http://quelo.localhost',
      'Access-Control-Request-Method': 'POST',
      'Access-Control-Request-Headers': 'authorization,content-type,x-openclaw-agent-id,x-openclaw-session-key',
    },
  });
  assert.equal(preflight.status, 405);
  assert.equal(preflight.headers.get('allow'), 'POST');
  assert.equal(await preflight.text(), 'Method Not Allowed');
  const allowHeaders = [...preflight.headers.keys()].filter((h) => h.startsWith('access-control-'));
  assert.deepEqual(allowHeaders, []);

  const res = await chat(gw, { messages: [user(nonce('origin'))], stream: false, headers: { Origin: 'http://quelo.localhost' } });
  assert.equal(res.status, 200, 'a request with an Origin header is answered all the same');
  assert.equal(res.headers.get('access-control-allow-origin'), null);
  await res.arrayBuffer();
}, SLOW);

test('with the endpoint switched off, chat and models answer 404 "Not Found", whatever the token', async () => {
  for (const [name, send] of [
    ['chat', () => chat(gwOff, { messages: [user('hello')] })],
    ['chat, wrong token', () => chat(gwOff, { messages: [user('hello')], token: 'wrong-token' })],
    ['models', () => fetch(`${gwOff.url}/v1/models`, { headers: { Authorization: `Bearer ${gwOff.token}` } })],
  ]) {
    const res = await send();
    assert.equal(res.status, 404, name);
    assert.match(res.headers.get('content-type'), /^text\/plain/, name);
    assert.equal(await res.text(), 'Not Found', name);
  }
});

test('a streamed reply: data events, a role event first, content deltas, finish "stop", then [DONE] and the end', SLOW, async (t) => {
  for (const [marker, expected] of [['sentences', SCRIPTS.sentences], ['paragraphs', SCRIPTS.paragraphs], ['list', SCRIPTS.list]]) {
    await t.test(marker, async () => {
      const res = await chat(gw, { messages: [user(`[[${marker}]] ${nonce(marker)}`)], session: `agent:main:quelo-test-${RUN}-${marker}` });
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-type'), 'text/event-stream; charset=utf-8');
      const { lines, events, text } = await readStream(res);
      assert.equal(text, expected, 'the reply text comes through unchanged, line breaks included');
      assert.ok(lines.every((l, i) => (i % 2 === 0 ? l.line.startsWith('data: ') : l.line === '')), 'each event is one data line and a blank line');
      assert.deepEqual(events[0].json.choices[0].delta, { role: 'assistant' });
      assert.equal(events.at(-1).payload, '[DONE]');
      const last = events.at(-2).json;
      assert.deepEqual(last.choices[0], { index: 0, delta: {}, finish_reason: 'stop' });
      assert.ok(events.slice(0, -1).every((e) => e.json.object === 'chat.completion.chunk' && e.json.model === 'openclaw:main'));
    });
  }
});

test('a reply in one answer (no stream): choices[0].message.content', SLOW, async () => {
  const res = await chat(gw, { messages: [user(`[[sentences]] ${nonce('plain')}`)], stream: false });
  assert.equal(res.status, 200);
  const body = await res.json();
  assert.equal(body.object, 'chat.completion');
  assert.deepEqual(body.choices[0].message, { role: 'assistant', content: SCRIPTS.sentences });
  assert.equal(body.choices[0].finish_reason, 'stop');
});

test('pieces are passed on as the model produces them, not held until the reply is complete', SLOW, async () => {
  const word = nonce('drip');
  const sent = performance.now();
  const res = await chat(gw, { messages: [user(`[[drip]] ${word}`)] });
  const { contents, text } = await readStream(res);
  assert.equal(text, DRIP.pieces.join(''));
  const spread = contents.at(-1).at - contents[0].at;
  const gaps = contents.slice(1).map((e, i) => e.at - contents[i].at);
  console.log(`# drip: first piece after ${(contents[0].at - sent).toFixed(0)} ms, gaps ${gaps.map((g) => g.toFixed(0)).join(', ')} ms`);
  const modelTime = (DRIP.pieces.length - 1) * DRIP.intervalMs;
  assert.ok(spread >= modelTime * 0.7, `the pieces arrived within ${spread.toFixed(0)} ms; the model took ${modelTime} ms`);
  assert.ok(contents.length >= DRIP.pieces.length - 1, `only ${contents.length} content events`);
});

test('text before and after a tool call arrives as one reply, the two parts separated by a blank line', SLOW, async () => {
  const word = nonce('tool');
  const res = await chat(gw, { messages: [user(`[[tool]] ${word}`)] });
  const { events, text } = await readStream(res);
  assert.equal(text, `${SCRIPTS.toolBefore}\n\n${SCRIPTS.toolAfter}`);
  assert.ok(!events.some((e) => e.json?.choices?.[0]?.delta?.tool_calls), 'the agent\'s own tool calls are not streamed');
  assert.equal(events.at(-2).json.choices[0].finish_reason, 'stop');
  const asked = await providerRequestsFor(word);
  assert.equal(asked.length, 2, 'the model is asked again with the tool\'s result');
  assert.ok(asked[1].json.messages.some((m) => m.role === 'tool'));
});

test('a failed agent run: streamed, status 200 and an error event before [DONE]; in one answer, the error status', SLOW, async () => {
  const expectedError = { message: `${FAILURE.status} ${FAILURE.message}`, type: 'invalid_request_error' };
  const streamed = await chat(gw, { messages: [user(`[[fail]] ${nonce('fail')}`)] });
  assert.equal(streamed.status, 200);
  const { events, text } = await readStream(streamed);
  assert.equal(text, '');
  assert.deepEqual(events.map((e) => e.payload === '[DONE]' ? '[DONE]' : Object.keys(e.json)[0] === 'error' ? 'error' : 'chunk'), ['chunk', 'error', '[DONE]']);
  assert.deepEqual(events[1].json, { error: expectedError });

  const plain = await chat(gw, { messages: [user(`[[fail]] ${nonce('fail')}`)], stream: false });
  assert.equal(plain.status, FAILURE.status);
  assert.deepEqual(await plain.json(), { error: expectedError });
});

test('the gateway keeps the conversation per session key; sending the history as well makes the model read it twice', { timeout: 600000 }, async () => {
  // Quelo's way without the gateway's memory: the last 20 turns and the new one, under one session key.
  const earlier = [];
  for (let i = 1; i <= 10; i++) {
    earlier.push(user(`earlier question ${i} ${nonce('q')}`), { role: 'assistant', content: `earlier answer ${i}.` });
  }
  const news = [1, 2, 3].map((i) => nonce(`new${i}`));
  const withHistory = [...earlier];
  const historySession = `agent:main:quelo-test-${RUN}-history`;
  for (const word of news) {
    withHistory.push(user(word));
    const res = await chat(gw, { messages: withHistory.slice(-21), session: historySession, stream: false });
    assert.equal(res.status, 200);
    withHistory.push({ role: 'assistant', content: (await res.json()).choices[0].message.content });
  }
  // The gateway's memory: only the new turn each time.
  const onlyNew = [1, 2, 3].map((i) => nonce(`alone${i}`));
  const newSession = `agent:main:quelo-test-${RUN}-new-only`;
  for (const word of onlyNew) {
    const res = await chat(gw, { messages: [user(word)], session: newSession, stream: false });
    assert.equal(res.status, 200);
    await res.arrayBuffer();
  }

  const [thirdWithHistory] = await providerRequestsFor(news[2]);
  const [thirdAlone] = await providerRequestsFor(onlyNew[2]);
  const countsWithHistory = news.slice(0, 2).map((w) => occurrences(thirdWithHistory.promptText, w));
  const countsAlone = onlyNew.slice(0, 2).map((w) => occurrences(thirdAlone.promptText, w));
  const oldestCount = occurrences(thirdWithHistory.promptText, earlier.at(-2).content);
  console.log(`# 3rd message, 20-turn history sent: ${thirdWithHistory.promptText.length} characters besides the system prompt; ` +
    `messages 1 and 2 appear ${countsWithHistory.join(' and ')} times, the last earlier question ${oldestCount} times`);
  console.log(`# 3rd message, only the new turn sent: ${thirdAlone.promptText.length} characters; messages 1 and 2 appear ${countsAlone.join(' and ')} times`);
  assert.deepEqual(countsAlone, [1, 1], 'with the session key alone the model still sees each earlier message once');
  assert.ok(countsWithHistory.every((n) => n >= 2), `sent history is read on top of the kept one: ${countsWithHistory}`);
  assert.ok(thirdWithHistory.promptText.includes('[Chat messages since your last reply - for context]'), 'sent turns are folded into the new user message');
  assert.ok(oldestCount >= 2, `the sent history is read again with every new message: ${oldestCount}`);
  assert.ok(thirdWithHistory.promptText.length > 2 * thirdAlone.promptText.length);
});
