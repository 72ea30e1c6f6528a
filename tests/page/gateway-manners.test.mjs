// The page against a gateway with OpenClaw's manners, in Chromium with the test playing the host: a refused
// cross-origin request streamed through the host instead, errors reported inside a successful answer, answers in
// one JSON document or without a body, a gateway that keeps the conversation itself, the connection check and the
// gateway address in the forms.
import './own-network.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { fakeHostBridge } from './harness.mjs';
import { startGateway } from '../fixtures/gateway.mjs';
import {
  standinsSuite, openConversation, widgetCommands, waitForCommands, setWidgetConfig, playHost, checkGatewayFromHost,
} from '../fixtures/page-setup.mjs';

// The stock gateway: 405 to the page's preflight, no Access-Control-* header.
const suite = standinsSuite({
  service: { widget: { speakBaseMs: 5 } },
  gateway: { stock: true, reply: 'Default reply.', pieceSize: 6 },
});
const { contexts } = suite;
let browser, server, service, gateway;
// A gateway that lets the page's own request through, for the page's path.
let friendly;
before(async () => {
  ({ browser, server, service, gateway } = await suite.ready);
  friendly = await startGateway({ reply: 'Default reply.', pieceSize: 6 });
});
after(async () => { await friendly?.close(); });

const ENDPOINT_OFF_HINT = 'The gateway\'s chat endpoint is switched off. Turn on gateway.http.endpoints.chatCompletions.enabled: '
  + 'run "openclaw config set gateway.http.endpoints.chatCompletions.enabled true", then restart the gateway.';
const V1_HINT = 'Leave out "/v1": Quelo adds "/v1/chat/completions" itself.';

async function open({ host = playHost(fakeHostBridge), ...options } = {}) {
  const opened = await openConversation(browser, server.url, {
    service, gateway, ...(host ? { initScript: host.initScript, prepare: host.prepare } : {}), ...options,
  });
  contexts.push(opened.context);
  opened.context.setDefaultTimeout(20000);
  return { ...opened, host };
}

async function send(page, text) {
  await page.fill('#msg-input', text);
  await page.press('#msg-input', 'Enter');
}

const speakTexts = async (page) => (await widgetCommands(page)).filter((c) => c.type === 'speak').map((c) => c.text);
const bubbles = (page) => page.$$eval('#messages .msg:not(.typing)', (els) => els.map((e) => {
  const copy = e.cloneNode(true);
  copy.querySelector('.msg-actions')?.remove();
  return `${e.classList[1]}: ${copy.textContent}`;
}));
const waitForBubbles = (page, count) =>
  page.waitForFunction((n) => document.querySelectorAll('#messages .msg:not(.typing)').length >= n, count);
// The page's own tries: a preflight, or (where the browser answers preflights itself) the refused request.
const pageTries = (gw) => gw.requests.filter((r) => r.method === 'OPTIONS' || r.refused).length;
const callsOf = (host, name) => host.calls.filter((c) => c.name === name);

test('a gateway that refuses the page: the reply streams through the host, spoken while it arrives; later messages go straight to the host', async () => {
  const { page, host, errors } = await open({ config: { sessionKey: 'agent:desk:main' } });
  const at = gateway.posts().length;
  gateway.enqueue({ text: 'First sentence here. Second one follows. Third.', pieceSize: 5, holdAfter: 6 });
  await send(page, 'hello');
  await waitForCommands(page, (c) => c.type === 'speak' && c.text === 'First sentence here.');
  assert.equal(gateway.posts()[at].held, true, 'the first sentence is spoken before the stream ends');
  gateway.release();
  await waitForBubbles(page, 2);
  await waitForCommands(page, (c) => c.type === 'speak', 3);
  assert.deepEqual(await speakTexts(page), ['First sentence here.', 'Second one follows.', 'Third.']);
  assert.equal(pageTries(gateway), 1, 'the page tried its own request once');
  const [call] = callsOf(host, 'http_stream');
  assert.equal(call.args.url, gateway.url + '/v1/chat/completions');
  assert.deepEqual(JSON.parse(call.args.headers), {
    'Content-Type': 'application/json', Authorization: 'Bearer tok-123',
    'x-openclaw-agent-id': 'main', 'x-openclaw-session-key': 'agent:desk:main',
  });
  assert.deepEqual(JSON.parse(call.args.body), { model: 'openclaw:main', messages: [{ role: 'user', content: 'hello' }], stream: true });

  await send(page, 'again');
  await waitForBubbles(page, 4);
  assert.equal(pageTries(gateway), 1, 'no second try of the page\'s own request');
  assert.equal(callsOf(host, 'http_stream').length, 2);
  assert.deepEqual(callsOf(host, 'http_post'), [], 'no one-shot fallback');
  assert.deepEqual(gateway.posts().slice(at).map((r) => r.json.stream), [true, true]);
  assert.deepEqual(await bubbles(page), ['user: hello', 'agent: First sentence here. Second one follows. Third.',
    'user: again', 'agent: Default reply.']);
  assert.deepEqual(errors, []);
});

// Each case on the page's own path (a gateway that allows it) and on the host's (the stock gateway).
const PATHS = [['page', () => friendly], ['host', () => gateway]];

test('answers that are not an event stream: one JSON document is the reply, a success without a body an empty reply', async () => {
  const cases = [
    { name: 'one JSON document', spec: { stream: false, text: 'Whole answer. In two sentences.' },
      shown: 'agent: Whole answer. In two sentences.', spoken: ['Whole answer.', 'In two sentences.'] },
    { name: '204', spec: { status: 204 }, shown: 'agent: ', spoken: [] },
    { name: '205', spec: { status: 205 }, shown: 'agent: ', spoken: [] },
    { name: 'one JSON document reporting an error', spec: { stream: false, error: { message: 'No API key for provider' } },
      shown: 'system: ⚠ No API key for provider', spoken: [] },
  ];
  for (const [path, gatewayOf] of PATHS) {
    const gw = gatewayOf();
    const { page } = await open({ gateway: gw });
    let shown = 0;
    for (const c of cases) {
      const at = gw.posts().length;
      gw.enqueue(c.spec);
      await send(page, c.name);
      shown += 2;
      await waitForBubbles(page, shown);
      // A new message's reply drops what an earlier one still had to say: the next case waits for this one's
      // sentences to reach the widget.
      for (const sentence of c.spoken) await waitForCommands(page, (cmd) => cmd.type === 'speak' && cmd.text === sentence);
      await page.waitForTimeout(150);
      assert.equal((await bubbles(page))[shown - 1], c.shown, `${path}: ${c.name}`);
      assert.equal(gw.posts().length, at + 1, `${path}: ${c.name}: no second request`);
    }
    assert.deepEqual(await speakTexts(page), ['Whole answer.', 'In two sentences.'], path);
  }
});

test('an error reported inside the stream ends the reply as a failure', async () => {
  const cases = [
    { name: 'with a message after a spoken sentence',
      spec: { pieces: ['Spoken part. ', 'never ', 'finished'], holdAfter: 2, error: { message: 'Model overloaded', type: 'api_error' } },
      line: '⚠ Model overloaded', spoken: ['Spoken part.'] },
    { name: 'without a message, before any text', spec: { pieces: [], error: { type: 'server_error', code: 7 } },
      line: '⚠ {"type":"server_error","code":7}', spoken: [] },
  ];
  for (const [path, gatewayOf] of PATHS) {
    for (const c of cases) {
      const gw = gatewayOf();
      const { page, host } = await open({ gateway: gw });
      // No speakEnd, which would turn the dot back.
      await setWidgetConfig(page, { autoSpeakEnd: false });
      // A listener added after the page's own sees the widget's speakStart once the page has taken it in (the
      // stop button offers "Interrupt" as soon as a sentence is sent, before the widget answers).
      await page.evaluate(() => {
        window.__speakStartTaken = false;
        window.addEventListener('message', (event) => {
          if (event.data && event.data.event === 'speakStart') window.__speakStartTaken = true;
        });
      });
      const at = gw.posts().length;
      gw.enqueue(c.spec);
      await send(page, 'go');
      if (c.spoken.length) {
        // The widget has taken up the spoken part before the error arrives.
        await waitForCommands(page, (cmd) => cmd.type === 'speak');
        await page.waitForFunction(() => window.__speakStartTaken);
        gw.release();
      }
      await page.waitForSelector('#messages .msg.system');
      const label = `${path}: ${c.name}`;
      assert.equal(await page.evaluate(() => document.getElementById('status-dot').className), 'error', label);
      await page.waitForTimeout(200);
      assert.deepEqual(await bubbles(page), ['user: go', `system: ${c.line}`], label);
      assert.deepEqual(await speakTexts(page), c.spoken, label);
      assert.deepEqual(await page.evaluate(() => conversationHistory), [{ role: 'user', content: 'go' }], label);
      assert.equal(gw.posts().length, at + 1, `${label}: no fallback request`);
      assert.deepEqual(callsOf(host, 'http_post'), [], label);
    }
  }
});

test('a gateway that keeps the conversation is sent only the new user turn; any other the last 20 turns', async () => {
  const cases = [
    { name: 'OpenClaw', models: ['openclaw', 'openclaw/default'], turns: 1 },
    { name: 'an agent id after "openclaw:"', models: ['openclaw:main'], turns: 1 },
    { name: 'another server', models: ['gpt-4o-mini', 'openclawish', 'my/openclaw'], turns: 3 },
    { name: 'the check fails', models: ['openclaw'], turns: 3, check: async () => { throw 'Request failed: timed out'; } },
    { name: 'no host', models: ['openclaw'], turns: 3, noHost: true },
  ];
  for (const c of cases) {
    const gw = await startGateway({ models: c.models, reply: 'Fine.' });
    try {
      let checked;
      const checkDone = new Promise((resolve) => { checked = resolve; });
      const host = c.noHost ? null : playHost(fakeHostBridge, {
        gateway_check: async (args) => {
          try {
            return await (c.check ?? checkGatewayFromHost)(args);
          } finally {
            setTimeout(checked, 100);
          }
        },
      });
      const { page } = await open({ gateway: gw, host });
      if (!c.noHost) await checkDone;
      await send(page, 'one');
      await waitForBubbles(page, 2);
      await send(page, 'two');
      await waitForBubbles(page, 4);
      const sent = gw.posts().map((r) => r.json.messages.map((t) => t.content));
      assert.deepEqual(sent.at(-1), ['one', 'Fine.', 'two'].slice(-c.turns), c.name);
      if (host) assert.deepEqual(callsOf(host, 'gateway_check')[0].args, { openclawUrl: gw.url, token: 'tok-123' }, c.name);
    } finally {
      await gw.close();
    }
  }
});

test('saving the gateway settings checks the gateway again', async () => {
  const other = await startGateway({ models: ['llama3'], reply: 'Fine.' });
  const openclaw = await startGateway({ models: ['openclaw'], reply: 'Fine.' });
  try {
    const { page, host } = await open({ gateway: other });
    await page.waitForFunction(() => gatewaySessionCheck === 1);
    await send(page, 'one');
    await waitForBubbles(page, 2);
    await page.click('#settings-btn');
    await page.fill('#cfg-openclaw', openclaw.url);
    await page.fill('#cfg-token', 'tok-456');
    await page.click('#settings-save');
    await page.waitForFunction(() => gatewayKeepsSession === true);
    assert.deepEqual(callsOf(host, 'gateway_check').map((c) => c.args),
      [{ openclawUrl: other.url, token: 'tok-123' }, { openclawUrl: openclaw.url, token: 'tok-456' }]);
    await send(page, 'two');
    await waitForBubbles(page, 4);
    assert.deepEqual(openclaw.posts()[0].json.messages, [{ role: 'user', content: 'two' }]);
  } finally {
    await other.close();
    await openclaw.close();
  }
});

// A TCP server that greets like an SSH daemon, to stand for a port that is not an HTTP server.
async function sshLikeServer() {
  const sockets = new Set();
  const srv = net.createServer((s) => {
    sockets.add(s);
    s.on('error', () => {});
    s.on('close', () => sockets.delete(s));
    s.write('SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n');
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${srv.address().port}`,
    close: () => new Promise((r) => { for (const s of sockets) s.destroy(); srv.close(r); }),
  };
}

async function closedPortUrl() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return `http://127.0.0.1:${port}`;
}

test('Test connection answers in plain words for what the form holds, saved or not', async () => {
  const guarded = await startGateway({ token: 'right-token' });
  const off = await startGateway({ endpointOff: true });
  const other = await startGateway({ models: [] });
  const ssh = await sshLikeServer();
  const closed = await closedPortUrl();
  try {
    const cases = [
      { name: 'connected', url: gateway.url, token: 'any', text: 'Connected. Agent targets: openclaw, openclaw/default', kind: 'ok' },
      { name: 'connected, trailing "/"', url: gateway.url + '/', token: 'any',
        text: 'Connected. Agent targets: openclaw, openclaw/default', kind: 'ok' },
      { name: 'connected, no targets', url: other.url, token: 'any', text: 'Connected. The gateway lists no agent targets.', kind: 'ok' },
      { name: 'wrong token', url: guarded.url, token: 'wrong', text: 'Wrong token: the gateway refused it (HTTP 401).', kind: 'bad' },
      { name: 'right token', url: guarded.url, token: 'right-token', text: 'Connected. Agent targets: openclaw, openclaw/default', kind: 'ok' },
      { name: 'chat endpoint off', url: off.url, token: 'any', text: ENDPOINT_OFF_HINT, kind: 'bad' },
      { name: 'nothing listening', url: closed, token: 'any', text: `Nothing is listening at ${closed}. Is the gateway running?`, kind: 'bad' },
      { name: 'not HTTP', url: ssh.url, token: 'any',
        text: `Something answered at ${ssh.url}, but it is not an HTTP server. Check the port.`, kind: 'bad' },
      { name: 'the host refuses the address', url: 'ftp://127.0.0.1', token: 'any',
        text: "Disallowed URL scheme 'ftp': only http and https are permitted", kind: 'bad' },
      { name: 'an address ending in /v1', url: gateway.url + '/v1', token: 'any', text: V1_HINT, kind: 'bad' },
    ];
    const host = playHost(fakeHostBridge, {
      gateway_check: async (args) => {
        if (args.openclawUrl.startsWith('ftp:')) throw "Disallowed URL scheme 'ftp': only http and https are permitted";
        return checkGatewayFromHost(args);
      },
    });
    // The saved gateway is the closed port: the check must use the form's values.
    const { page } = await open({ host, config: { openclaw: closed } });
    const saved = await page.evaluate(() => localStorage.getItem('quelo-config'));
    await page.click('#settings-btn');
    for (const c of cases) {
      await page.fill('#cfg-openclaw', c.url);
      await page.fill('#cfg-token', c.token);
      const before = host.calls.length;
      await page.click('#cfg-test-gateway');
      await page.waitForFunction((t) => document.getElementById('cfg-gateway-status').textContent === t, c.text,
        { timeout: 15000 }).catch(() => {});
      const status = await page.$eval('#cfg-gateway-status', (e) => [e.textContent, e.className]);
      assert.deepEqual(status, [c.text, `gateway-status ${c.kind}`], c.name);
      const check = host.calls.slice(before).find((call) => call.name === 'gateway_check');
      if (c.text === V1_HINT) assert.equal(check, undefined, `${c.name}: not checked`);
      else assert.deepEqual(check.args, { openclawUrl: c.url.replace(/\/$/, ''), token: c.token }, c.name);
    }
    assert.equal(await page.evaluate(() => localStorage.getItem('quelo-config')), saved, 'testing saves nothing');
    assert.equal(await page.evaluate(() => config.openclaw), closed);
    // Closing and opening again clears the line.
    await page.click('#settings-close');
    await page.click('#settings-btn');
    assert.equal(await page.isVisible('#cfg-gateway-status'), false);

    // The wizard's gateway step has the same check.
    const wizardHost = playHost(fakeHostBridge);
    const wizard = await openConversation(browser, server.url, {
      service, gateway, waitReady: false, initScript: wizardHost.initScript, prepare: wizardHost.prepare,
      storage: { 'quelo-config': '{}' },
    });
    contexts.push(wizard.context);
    const w = wizard.page;
    await w.waitForSelector('#onboarding-overlay.open');
    await w.click('#ob-next-0');
    await w.fill('#ob-openclaw', off.url);
    await w.fill('#ob-token', 'tok');
    await w.click('#ob-test-gateway');
    await w.waitForFunction((t) => document.getElementById('ob-gateway-status').textContent === t, ENDPOINT_OFF_HINT);
    // The whole hint fits the 360-pixel window and the step's buttons stay reachable below it.
    const line = await w.$eval('#ob-gateway-status', (e) => e.getBoundingClientRect().toJSON());
    assert.ok(line.left >= 0 && line.right <= 360, JSON.stringify(line));
    await w.locator('#ob-next-1').scrollIntoViewIfNeeded();
    assert.equal(await w.isVisible('#ob-next-1'), true);
    await w.fill('#ob-openclaw', gateway.url);
    await w.click('#ob-test-gateway');
    await w.waitForFunction(() => document.getElementById('ob-gateway-status').textContent.startsWith('Connected.'));
  } finally {
    await guarded.close();
    await off.close();
    await other.close();
    await ssh.close();
  }
});

test('without the host, Test connection says where it works', async () => {
  const { page } = await open({ host: null, gateway: friendly });
  await page.click('#settings-btn');
  await page.click('#cfg-test-gateway');
  assert.equal(await page.textContent('#cfg-gateway-status'), 'The connection can be tested only in the Quelo app.');
});

test('a gateway address: a trailing "/" is dropped when saved and loaded; one ending in "/v1" is flagged and not saved', async () => {
  {
    // A stored record with a trailing "/" loads without it, and the request path has one slash.
    const { page } = await open({ gateway: friendly, host: null, config: { openclaw: friendly.url + '/' } });
    assert.equal(await page.evaluate(() => config.openclaw), friendly.url);
    const at = friendly.posts().length;
    await send(page, 'slash');
    await waitForBubbles(page, 2);
    assert.equal(friendly.posts()[at].path, '/v1/chat/completions');
  }
  const { page } = await open({ gateway: friendly });
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('quelo-config')).openclaw);
  const cases = [
    { typed: friendly.url + '/', saved: friendly.url },
    { typed: `  ${friendly.url}//  `, saved: friendly.url },
    { typed: friendly.url + '/v1', flagged: true },
    { typed: friendly.url + '/V1/', flagged: true },
    { typed: friendly.url + '/v1beta', saved: friendly.url + '/v1beta' },
  ];
  for (const c of cases) {
    const before = await stored();
    await page.click('#settings-btn');
    await page.fill('#cfg-openclaw', c.typed);
    await page.click('#settings-save');
    const state = await page.evaluate(() => ({
      open: document.getElementById('settings-overlay').classList.contains('open'),
      invalid: document.getElementById('cfg-openclaw').classList.contains('invalid'),
      status: document.getElementById('cfg-gateway-status').textContent,
    }));
    if (c.flagged) {
      assert.deepEqual(state, { open: true, invalid: true, status: V1_HINT }, c.typed);
      assert.equal(await stored(), before, `${c.typed}: not saved`);
      // Typing again clears the flag.
      await page.fill('#cfg-openclaw', friendly.url);
      assert.equal(await page.evaluate(() => document.getElementById('cfg-openclaw').classList.contains('invalid')), false);
      await page.click('#settings-close');
    } else {
      assert.equal(state.open, false, c.typed);
      assert.equal(await stored(), c.saved, c.typed);
    }
  }
  // The wizard's gateway step stays put on an address ending in "/v1".
  const wizard = await openConversation(browser, server.url, {
    service, gateway: friendly, waitReady: false, storage: { 'quelo-config': '{}' },
  });
  contexts.push(wizard.context);
  const w = wizard.page;
  await w.waitForSelector('#onboarding-overlay.open');
  await w.click('#ob-next-0');
  await w.fill('#ob-openclaw', friendly.url + '/v1/');
  await w.click('#ob-next-1');
  assert.equal(await w.isVisible('#ob-next-1'), true, 'still on the gateway step');
  assert.equal(await w.textContent('#ob-gateway-status'), V1_HINT);
  await w.fill('#ob-openclaw', friendly.url + '/');
  await w.click('#ob-next-1');
  await w.waitForSelector('#ob-finish', { state: 'visible' });
  assert.equal(await w.evaluate(() => JSON.parse(localStorage.getItem('quelo-config')).openclaw), friendly.url);
});

test('a chat endpoint switched off: the failure line says how to switch it on', async () => {
  const cases = [
    { name: 'page path, no host', options: { stock: false }, host: false, line: `⚠ HTTP 404 — ${ENDPOINT_OFF_HINT}` },
    { name: 'stock gateway, through the host', options: { stock: true }, host: true,
      line: `⚠ HTTP 404: Not Found — ${ENDPOINT_OFF_HINT}` },
  ];
  for (const c of cases) {
    const off = await startGateway({ endpointOff: true, ...c.options });
    try {
      const { page } = await open({ gateway: off, host: c.host ? playHost(fakeHostBridge) : null });
      await send(page, 'anyone there');
      await page.waitForSelector('#messages .msg.system');
      assert.equal(await page.textContent('#messages .msg.system'), c.line, c.name);
    } finally {
      await off.close();
    }
  }
});
