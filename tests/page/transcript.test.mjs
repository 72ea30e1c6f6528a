// The transcript and the input row: reply rendering, markup that must stay text, the copy and speak actions,
// the typing indicator, the chat toggle, Enter and the growing input.
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { fakeHostBridge } from './harness.mjs';
import { startAvatarService } from '../fixtures/avatar-service.mjs';
import { standinsSuite, openConversation, widgetCommands, waitForCommands, playHost } from '../fixtures/page-setup.mjs';


const suite = standinsSuite({
  service: { ttsProvider: 'elevenlabs', widget: { speakBaseMs: 30 } },
  gateway: { reply: 'Fine.' },
});
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

async function open(options = {}) {
  const opened = await openConversation(browser, server.url, { service, gateway, ...options });
  contexts.push(opened.context);
  return opened;
}

async function sendAndWaitForReply(page, text) {
  const before = await page.locator('.msg.agent, .msg.system').count();
  await page.fill('#msg-input', text);
  await page.press('#msg-input', 'Enter');
  await page.waitForFunction((n) => document.querySelectorAll('.msg.agent, .msg.system').length > n, before);
}

test('replies render from their markdown subset', async () => {
  const { page } = await open({ waitReady: false });
  const cases = [
    ['The *first* and **second**', '<p>The <em>first</em> and <strong>second</strong></p>'],
    ['a < b & c', '<p>a &lt; b &amp; c</p>'],
    ['Intro\n\n- a\n- b\n\nEnd', '<p>Intro</p><p><ul><li>a</li><br><li>b</li></ul>End</p>'],
    ['```js\nlet x = 1;\n```', '<p><code>js<br>let x = 1;</code></p>'],
    ['Say "hi" & \'bye\'', '<p>Say &quot;hi&quot; &amp; &#39;bye&#39;</p>'],
    ['Use `a<b>` here', '<p>Use <code>a&lt;b&gt;</code> here</p>'],
    ['one\ntwo', '<p>one<br>two</p>'],
  ];
  const got = await page.evaluate((inputs) => inputs.map((t) => renderMd(t)), cases.map((c) => c[0]));
  assert.deepEqual(got, cases.map((c) => c[1]));
});

test('hostile markup in replies, user text and system lines never becomes markup', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>'
    + '[x](javascript:window.__pwned=3) **<b onmouseover=alert(1)>bold</b>** `<svg onload=alert(1)>`';
  const bridge = playHost(fakeHostBridge, { http_post: () => { throw hostile; } });
  const { page } = await open({ initScript: bridge.initScript, prepare: bridge.prepare });
  gateway.enqueue(hostile, { status: 503, cors: true }, { status: 500 });
  await sendAndWaitForReply(page, hostile); // streamed reply
  await sendAndWaitForReply(page, 'again'); // stream fails, the relay rejects with the hostile text
  await page.waitForTimeout(100);
  const report = await page.evaluate(() => {
    const messages = document.getElementById('messages');
    const tags = [...messages.querySelectorAll('*')].map((e) => e.tagName.toLowerCase());
    const withHandlers = [...messages.querySelectorAll('*')]
      .filter((e) => [...e.attributes].some((a) => a.name.startsWith('on') || a.value.includes('javascript:')));
    return {
      pwned: window.__pwned,
      tags: [...new Set(tags)].sort(),
      handlers: withHandlers.length,
      user: messages.querySelector('.msg.user').textContent,
      system: messages.querySelector('.msg.system').textContent,
      agentText: messages.querySelector('.msg.agent p').textContent,
    };
  });
  assert.equal(report.pwned, undefined);
  assert.equal(report.handlers, 0);
  assert.deepEqual(report.tags.filter((t) => !['button', 'code', 'div', 'p', 'path', 'rect', 'strong', 'svg'].includes(t)), []);
  assert.equal(report.user, hostile);
  assert.equal(report.system, '⚠ ' + hostile);
  assert.ok(report.agentText.includes('<img src=x onerror="window.__pwned=1">'), report.agentText);
});

test('copy puts the markdown source on the clipboard and shows a check for 1.5 s', async () => {
  const { page, context } = await open();
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  gateway.enqueue('Here is **bold** and `code`.');
  await sendAndWaitForReply(page, 'copy test');
  const bubble = page.locator('.msg.agent').last();
  await bubble.hover();
  const copy = bubble.locator('button[title="Copy"]');
  // The page's own clock times the tick, so a busy machine cannot make it look too short or too long.
  await page.evaluate(() => {
    const button = document.querySelector('.msg.agent:last-of-type button[title="Copy"]');
    window.__copyStrokes = [];
    new MutationObserver(() => window.__copyStrokes.push([button.querySelector('svg')?.getAttribute('stroke'), performance.now()]))
      .observe(button, { childList: true, subtree: true, attributes: true });
  });
  await copy.click();
  await page.waitForFunction(() => document.querySelector('.msg.agent:last-of-type button[title="Copy"] svg')?.getAttribute('stroke') === '#4ade80');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Here is **bold** and `code`.');
  const shown = await (await page.waitForFunction(() => {
    const strokes = window.__copyStrokes;
    const tick = strokes.findIndex(([stroke]) => stroke === '#4ade80');
    const back = strokes.findIndex(([stroke], i) => tick >= 0 && i > tick && stroke === 'currentColor');
    return back > 0 && strokes[back][1] - strokes[tick][1];
  }, null, { timeout: 60000 })).jsonValue();
  assert.ok(shown >= 1450, `the tick showed for ${shown} ms, not 1.5 s`);
  assert.equal(await copy.locator('svg').getAttribute('stroke'), 'currentColor');
});

test('the speak action speaks the cleaned reply with the speed rule, and not while muted', async () => {
  const { page } = await open({ config: { ttsSpeed: 1.25 } });
  await page.waitForFunction(() => avatarTtsProvider === 'elevenlabs');
  gateway.enqueue('**Hi** there 😀');
  await sendAndWaitForReply(page, 'speak test');
  await waitForCommands(page, (c) => c.type === 'speak');
  const bubble = page.locator('.msg.agent').last();
  await bubble.hover();
  await bubble.locator('button[title="Speak"]').click();
  let commands = await waitForCommands(page, (c) => c.type === 'speak', 2);
  assert.deepEqual(commands.filter((c) => c.type === 'speak').at(-1), { type: 'speak', text: 'Hi there', speed: 1.25 });

  await page.evaluate(() => { isMuted = true; });
  await bubble.hover();
  await bubble.locator('button[title="Speak"]').click();
  await page.waitForTimeout(300);
  commands = await widgetCommands(page);
  assert.equal(commands.filter((c) => c.type === 'speak').length, 2);
});

test('the speak action does nothing before the widget is ready', async () => {
  const quiet = await startAvatarService({ widget: { sendReady: false } });
  try {
    const { page, context } = await openConversation(browser, server.url, { service: quiet, gateway, waitReady: false });
    contexts.push(context);
    await page.evaluate(() => addMessage('Unspoken.', 'agent'));
    const bubble = page.locator('.msg.agent').last();
    await bubble.hover();
    await bubble.locator('button[title="Speak"]').click();
    await page.waitForTimeout(300);
    assert.deepEqual((await widgetCommands(page)).filter((c) => c.type === 'speak'), []);
  } finally {
    await quiet.close();
  }
});

test('the typing indicator stays last and exists at most once', async () => {
  const { page } = await open({ waitReady: false });
  const kinds = await page.evaluate(() => {
    showTypingIndicator();
    showTypingIndicator();
    addMessage('one', 'system');
    addMessage('two', 'user');
    const during = [...document.getElementById('messages').children].map((e) => e.className);
    hideTypingIndicator();
    hideTypingIndicator();
    const afterwards = [...document.getElementById('messages').children].map((e) => e.className);
    return { during, afterwards, dots: during.length && document.querySelectorAll('.typing-dots span').length };
  });
  assert.deepEqual(kinds.during, ['msg system', 'msg user', 'msg typing']);
  assert.deepEqual(kinds.afterwards, ['msg system', 'msg user']);
});

test('the chat toggle: hidden until the first bubble, toggles the transcript, a reply shows it again', async () => {
  const { page } = await open();
  assert.equal(await page.isVisible('#chat-toggle-btn'), false);
  assert.equal(await page.evaluate(() => document.getElementById('chat-toggle-btn').classList.contains('active')), true);
  await sendAndWaitForReply(page, 'hello');
  assert.equal(await page.isVisible('#chat-toggle-btn'), true);

  await page.click('#chat-toggle-btn');
  assert.equal(await page.isVisible('#messages'), false);
  assert.equal(await page.evaluate(() => document.getElementById('chat-toggle-btn').classList.contains('active')), false);
  assert.equal(await page.isVisible('#msg-input'), true);
  // Voice mode off: the reply shows the transcript again.
  await sendAndWaitForReply(page, 'again');
  assert.equal(await page.isVisible('#messages'), true);
  assert.equal(await page.evaluate(() => document.getElementById('chat-toggle-btn').classList.contains('active')), true);

  // Voice mode on: it stays hidden.
  await page.click('#chat-toggle-btn');
  await page.click('#mic-btn');
  await sendAndWaitForReply(page, 'in voice mode');
  assert.equal(await page.isVisible('#messages'), false);
});

test('Enter sends, Shift+Enter adds a line, blank input sends nothing, the box grows to 80px', async () => {
  const { page } = await open();
  const postsBefore = gateway.posts().length;
  await page.fill('#msg-input', '   ');
  await page.press('#msg-input', 'Enter');
  await page.press('#send-btn', 'Enter').catch(() => {});
  await page.waitForTimeout(200);
  assert.equal(await page.locator('.msg').count(), 0);
  assert.equal(await page.inputValue('#msg-input'), '   ');
  assert.equal(gateway.posts().length, postsBefore);

  await page.fill('#msg-input', '');
  await page.focus('#msg-input');
  const heights = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.type('line ' + i);
    await page.keyboard.press('Shift+Enter');
    heights.push(await page.evaluate(() => document.getElementById('msg-input').getBoundingClientRect().height));
  }
  assert.equal((await page.inputValue('#msg-input')).split('\n').length, 9);
  assert.ok(heights[1] > heights[0], heights.join(','));
  assert.equal(Math.max(...heights), 80);
  assert.equal(await page.locator('.msg').count(), 0);

  await page.keyboard.press('Enter');
  await page.waitForSelector('.msg.user');
  assert.equal(await page.inputValue('#msg-input'), '');
  assert.ok(await page.evaluate(() => document.getElementById('msg-input').getBoundingClientRect().height) < 80);
  assert.equal(await page.textContent('.msg.user'), Array.from({ length: 8 }, (_, i) => 'line ' + i).join('\n'));
});
