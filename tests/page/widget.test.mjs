// The link to the avatar widget: loading it, what each widget event does, which messages are dropped, the
// commands after `ready`, the speech provider, and the speech-text cleaner.
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './harness.mjs';
import { startAvatarService } from '../fixtures/avatar-service.mjs';
import {
  standinsSuite, openConversation, widgetCommands, widgetEmit, widgetFrame, waitForCommands, avatarServiceRoute,
} from '../fixtures/page-setup.mjs';


const suite = standinsSuite({ service: { ttsProvider: 'elevenlabs' }, gateway: { reply: 'OK.' } });
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

async function open(options = {}) {
  const opened = await openConversation(browser, server.url, { service, gateway, ...options });
  contexts.push(opened.context);
  return opened;
}

const dotClass = (page) => page.evaluate(() => document.getElementById('status-dot').className);

test('cleaning a reply for speech', async () => {
  const { page } = await open({ waitReady: false });
  const cases = [
    ['Hello.\n\nWorld', 'Hello.. World'],
    ['| a | b |\n|---|---|\n| 1 | 2 |', 'a b 1 2'],
    ['Run this:\n```js\nrm -rf /\n```\nthen stop.', 'Run this: code block then stop.'],
    ['Use `npm test` now', 'Use npm test now'],
    ['See ![a cat](http://x/cat.png) and [the docs](http://x/docs)', 'See a cat and the docs'],
    ['## Title\nText', 'Title Text'],
    ['**bold**, __strong__, *em*, _em_ and ~~gone~~', 'bold, strong, em, em and gone'],
    ['call my_var_name now', 'call myvarname now'],
    ['- one\n* two\n+ three\n1. four', 'one two three four'],
    ['> quoted words', 'quoted words'],
    ['Great 😀👍🏽 job 🇩🇪 ✨ 1️⃣ 👨\u200d👩\u200d👧', 'Great job 1'],
    ['café ü ß € © ™ → ✓', 'café ü ß € © ™ →'],
    ['  spaced \t out  ', 'spaced out'],
  ];
  const got = await page.evaluate((inputs) => inputs.map((t) => cleanMarkdown(t)), cases.map((c) => c[0]));
  assert.deepEqual(got, cases.map((c) => c[1]));
});

test('ready: the name, the title, the placeholder, and the commands that follow', async () => {
  const { page } = await open({ config: { volume: 0 } });
  assert.equal(await dotClass(page), 'connected');
  assert.equal(await page.textContent('#avatar-title'), 'Nova');
  assert.equal(await page.title(), 'Nova');
  assert.equal(await page.getAttribute('#msg-input', 'placeholder'), 'Talk to Nova...');
  // getState then resumeAudio after 500 ms; a stored volume of 0 is sent after 2000 ms.
  const commands = await waitForCommands(page, (c) => c.type === 'setVolume', 1);
  assert.deepEqual(commands.slice(0, 3), [{ type: 'getState' }, { type: 'resumeAudio' }, { type: 'setVolume', volume: 0 }]);
  // The widget answered getState with its provider: the speed button is shown.
  assert.equal(await page.isVisible('#speed-btn'), true);
});

test('ready: a display name wins; without one and without an avatar name the title stays empty', async () => {
  {
    const { page } = await open({ config: { displayName: 'Max' } });
    assert.equal(await page.textContent('#avatar-title'), 'Max');
    assert.equal(await page.getAttribute('#msg-input', 'placeholder'), 'Talk to Max...');
  }
  {
    const { page } = await open();
    // A second ready without `avatar`, named in `type` while `event` is empty.
    await widgetEmit(page, { event: '', type: 'ready' });
    assert.equal(await page.textContent('#avatar-title'), '');
    assert.equal(await page.getAttribute('#msg-input', 'placeholder'), 'Talk to ...');
  }
});

test('a stored volume of 100, or none, sends no setVolume after ready', async () => {
  for (const config of [{ volume: 100 }, {}]) {
    const { page } = await open({ config });
    await waitForCommands(page, (c) => c.type === 'resumeAudio');
    await page.waitForTimeout(2300);
    const commands = await widgetCommands(page);
    assert.equal(commands.filter((c) => c.type === 'setVolume').length, 0, JSON.stringify(config));
  }
});

test('messages from another window, another origin or with another source are dropped', async () => {
  const quietService = await startAvatarService({ widget: { sendReady: false } });
  try {
    const { page, context } = await openConversation(browser, server.url, {
      service: quietService, gateway, waitReady: false,
    });
    contexts.push(context);
    await page.waitForFunction(() => document.getElementById('avatar-frame').src.includes('/a/'));
    await page.waitForLoadState('load');
    await page.waitForTimeout(300);
    // The page's own window, on the page's origin.
    await page.evaluate(() => window.postMessage({ source: 'morvelan', event: 'ready', avatar: 'Impostor' }, '*'));
    // A second frame on the avatar origin: right origin, wrong window.
    await page.evaluate((origin) => new Promise((resolve) => {
      const other = document.createElement('iframe');
      other.id = 'other-frame';
      other.src = origin + '/a/other/voice?t=1';
      other.addEventListener('load', resolve);
      document.body.appendChild(other);
    }), 'https://app.morvelan.com');
    const otherFrame = page.frames().find((f) => f.url().includes('/a/other/'));
    await otherFrame.evaluate(() => parent.postMessage({ source: 'morvelan', event: 'ready', avatar: 'Impostor' }, '*'));
    // The widget itself, with an unknown source, without data, and with an unknown event.
    await widgetEmit(page, { source: 'someone-else', event: 'ready', avatar: 'Impostor' });
    await widgetFrame(page).evaluate(() => parent.postMessage(null, '*'));
    await widgetEmit(page, { event: 'selfDestruct' });
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => avatarReady), false);
    assert.equal(await page.textContent('#avatar-title'), '');
    assert.equal(await dotClass(page), '');
    // The first-generation source is accepted.
    await widgetEmit(page, { source: 'morvelan-voice', event: 'ready', avatar: 'Real' });
    await page.waitForFunction(() => avatarReady === true);
    assert.equal(await page.textContent('#avatar-title'), 'Real');
  } finally {
    await quietService.close();
  }
});

test('speech, voice-state and error events drive the dot and the buttons', async () => {
  const { page } = await open();
  await widgetEmit(page, { event: 'speakStart' });
  assert.equal(await dotClass(page), 'speaking');
  assert.equal(await page.getAttribute('#stop-btn', 'title'), 'Interrupt');
  await widgetEmit(page, { event: 'speakEnd' });
  assert.equal(await dotClass(page), 'connected');
  assert.equal(await page.getAttribute('#stop-btn', 'title'), 'Stop');

  // Voice mode on through the mic button; the widget reports its states.
  await page.click('#mic-btn');
  await waitForCommands(page, (c) => c.type === 'startVoice');
  const micClasses = () => page.evaluate(() => [...document.getElementById('mic-btn').classList].filter((c) => c !== 'input-btn' && c !== 'inline-mic-btn'));
  for (const [state, dot, mic] of [['RECORDING', 'connected', ['recording']], ['PROCESSING', 'thinking', ['processing']],
    ['SPEAKING', 'speaking', ['speaking']], ['LISTENING', 'connected', ['listening']], ['WEIRD', 'connected', []]]) {
    await widgetEmit(page, { event: 'stateChanged', state });
    assert.equal(await dotClass(page), dot, state);
    assert.deepEqual(await micClasses(), mic, state);
    assert.equal(await page.isVisible('#stop-btn'), true, state);
  }
  // IDLE ends voice mode on the page and leaves the dot as it is.
  await widgetEmit(page, { event: 'stateChanged', state: 'PROCESSING' });
  await widgetEmit(page, { event: 'stateChanged', state: 'IDLE' });
  assert.equal(await page.evaluate(() => widgetVoiceActive), false);
  assert.deepEqual(await micClasses(), []);
  assert.equal(await page.isVisible('#stop-btn'), false);
  assert.equal(await dotClass(page), 'thinking');
  // Outside voice mode a state report sets the dot but no mic class.
  await widgetEmit(page, { event: 'stateChanged', state: 'LISTENING' });
  assert.deepEqual(await micClasses(), []);
  assert.equal(await page.isVisible('#stop-btn'), false);

  // An error during speech: red, then green 3 s later although the avatar still speaks.
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await widgetEmit(page, { event: 'speakStart' });
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'speaking');
  await page.evaluate(() => {
    window.__dots = [];
    const dot = document.getElementById('status-dot');
    new MutationObserver(() => window.__dots.push([performance.now(), dot.className]))
      .observe(dot, { attributes: true, attributeFilter: ['class'] });
  });
  await widgetEmit(page, { event: 'error', message: 'mic blocked' });
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'error');
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'connected', null, { timeout: 60000 });
  assert.ok(errors.some((e) => e.startsWith('[Quelo] Widget error:') && e.includes('mic blocked')), errors.join('|'));
  const dots = await page.evaluate(() => window.__dots);
  assert.deepEqual(dots.map(([, c]) => c), ['error', 'connected']);
  const held = dots[1][0] - dots[0][0];
  // The timer's 3000 ms, plus whatever a loaded machine adds.
  assert.ok(held >= 2990 && held < 6000, `red for ${held} ms`);
});

test('the speech provider: from the settings request, from state reports, and when it is missing', async () => {
  const speedShown = (page) => page.isVisible('#speed-btn');
  const { page } = await open();
  await waitForCommands(page, (c) => c.type === 'resumeAudio');
  await page.waitForFunction(() => avatarTtsProvider === 'elevenlabs');
  await page.waitForTimeout(100);
  assert.equal(await speedShown(page), true);
  await widgetEmit(page, { event: 'state', provider: '' });
  assert.equal(await page.evaluate(() => avatarTtsProvider), 'elevenlabs');
  await widgetEmit(page, { event: 'ttsConfigChanged', provider: 'azure' });
  assert.equal(await speedShown(page), false);
  assert.equal(await page.evaluate(() => avatarTtsProvider), 'azure');

  const answers = [
    [{ status: 200, body: { ttsProvider: 'elevenlabs' } }, 'elevenlabs', true],
    [{ status: 200, body: { data: {} } }, '', false],
    [{ status: 500, body: { data: { ttsProvider: 'elevenlabs' } } }, 'unchanged', false],
    [{ status: 200, body: 'not json' }, 'unchanged', false],
  ];
  const quiet = await startAvatarService({ widget: { sendReady: false } });
  try {
    for (const [answer, provider, shown] of answers) {
      quiet.set({ settingsAnswer: () => answer });
      const opened = await openConversation(browser, server.url, { service: quiet, gateway, waitReady: false });
      contexts.push(opened.context);
      const p = opened.page;
      const logs = [];
      p.on('console', (m) => logs.push(m.text()));
      await p.waitForTimeout(300);
      await p.evaluate(async () => { avatarTtsProvider = 'unchanged'; await fetchAvatarSettings('nova42'); });
      assert.equal(await p.evaluate(() => avatarTtsProvider), provider, JSON.stringify(answer));
      assert.equal(await speedShown(p), shown, JSON.stringify(answer));
      if (answer.body === 'not json') assert.ok(logs.some((l) => l.startsWith('[Quelo] Could not fetch avatar settings:')));
    }
  } finally {
    await quiet.close();
  }
});

test('loading the widget: a fresh address each time, nothing for an empty ID', async () => {
  const { page } = await open();
  const first = await page.getAttribute('#avatar-frame', 'src');
  assert.match(first, /^https:\/\/app\.morvelan\.com\/a\/nova42\/voice\?t=\d+$/);
  await page.waitForTimeout(5);
  await page.evaluate(() => initAvatar());
  assert.equal(await dotClass(page), '');
  const second = await page.getAttribute('#avatar-frame', 'src');
  assert.notEqual(second, first);
  // avatarReady survives the reload; the new widget's ready turns the dot green again.
  assert.equal(await page.evaluate(() => avatarReady), true);
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'connected');

  await page.evaluate(() => { config.avatar = ''; document.getElementById('status-dot').className = 'thinking'; initAvatar(); });
  assert.equal(await page.getAttribute('#avatar-frame', 'src'), second);
  assert.equal(await dotClass(page), 'thinking');
});

test('without a stored avatar nothing is loaded', async () => {
  const { page, context } = await openPage(browser, server.url, {
    storage: { 'quelo-config': JSON.stringify({ openclaw: gateway.url }), 'quelo-onboarded': '1' },
    avatar: avatarServiceRoute(service.url),
  });
  contexts.push(context);
  await page.waitForTimeout(500);
  assert.equal(await page.getAttribute('#avatar-frame', 'src'), '');
  assert.equal(await page.evaluate(() => avatarReady), false);
});

test('commands go only to the avatar origin: a frame showing another site hears nothing', async () => {
  const { page, context } = await open();
  await waitForCommands(page, (c) => c.type === 'resumeAudio');
  await context.route('https://elsewhere.example/**', (route) => route.fulfill({
    contentType: 'text/html',
    body: '<script>window.__heard = []; addEventListener("message", (e) => window.__heard.push(e.data));</script>',
  }));
  await page.evaluate(() => { document.getElementById('avatar-frame').src = 'https://elsewhere.example/page'; });
  let other;
  for (let i = 0; i < 100 && !other; i++) {
    other = page.frames().find((f) => f.url().startsWith('https://elsewhere.example/'));
    if (!other) await page.waitForTimeout(50);
  }
  await other.waitForFunction(() => Array.isArray(window.__heard));
  // avatarReady still holds, so each of these would post if the target origin allowed it.
  await page.evaluate(() => {
    sendMessage('hello');
    drainSpeakQueue();
    speakQueue.push('queued.');
    drainSpeakQueue();
    document.getElementById('mic-btn').click();
  });
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => avatarReady), true);
  assert.deepEqual(await other.evaluate(() => window.__heard), []);
});
