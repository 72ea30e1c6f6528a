// Voice mode and the playback controls: mic and stop buttons, popovers, volume and mute, speech speed.
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { startAvatarService } from '../fixtures/avatar-service.mjs';
import { standinsSuite, openConversation, widgetCommands, widgetEmit, waitForCommands, widgetFrame } from '../fixtures/page-setup.mjs';


const suite = standinsSuite({
  service: { ttsProvider: 'elevenlabs', widget: { speakBaseMs: 20 } },
  gateway: { reply: 'Fine.' },
});
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

async function open(options = {}) {
  const opened = await openConversation(browser, server.url, { service, gateway, ...options });
  contexts.push(opened.context);
  if (options.waitReady !== false) await waitForCommands(opened.page, (c) => c.type === 'resumeAudio');
  return opened;
}

// Commands the widget received after the start-up ones (getState, resumeAudio, a stored volume).
async function commandsSince(page, count) {
  return (await widgetCommands(page)).slice(count);
}

const storedConfig = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quelo-config')));
const micClasses = (page) => page.evaluate(() => ['listening', 'recording', 'processing', 'speaking']
  .filter((c) => document.getElementById('mic-btn').classList.contains(c)));
const volumeIcon = (page) => page.evaluate(() => {
  const html = document.getElementById('volume-btn').innerHTML;
  if (html.includes('M16 9l6 6')) return 'crossed';
  if (html.includes('M18.5 5.5')) return 'two waves';
  if (html.includes('M15.5 8.5')) return 'one wave';
  return html;
});
const muteLook = (page) => page.evaluate(() => {
  const btn = document.getElementById('mute-btn');
  return { text: btn.textContent.trim(), muted: btn.classList.contains('muted'), isMuted };
});

async function setVolume(page, value) {
  await page.evaluate((v) => {
    const slider = document.getElementById('volume-slider');
    slider.value = String(v);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

// The mic button pulses in some voice states, so it is clicked the way a script would, without waiting for it to
// stand still.
const clickMic = (page) => page.evaluate(() => document.getElementById('mic-btn').click());

async function openVolume(page) {
  if (!(await page.isVisible('#volume-popover'))) await page.click('#volume-btn');
}

test('before the widget is ready the mic and stop buttons do nothing and slider moves are not sent', async () => {
  const quiet = await startAvatarService({ widget: { sendReady: false } });
  try {
    const { page } = await open({ service: quiet, waitReady: false });
    await page.waitForLoadState('load');
    await page.click('#mic-btn');
    assert.deepEqual(await micClasses(page), []);
    assert.equal(await page.isVisible('#stop-btn'), false);
    await setVolume(page, 40);
    assert.equal((await storedConfig(page)).volume, 40);
    await page.waitForTimeout(200);
    assert.deepEqual(await widgetCommands(page), []);
  } finally {
    await quiet.close();
  }
});

test('the mic button turns voice mode on and off', async () => {
  const { page } = await open();
  const start = (await widgetCommands(page)).length;
  await page.click('#mic-btn');
  await waitForCommands(page, (c) => c.type === 'startVoice');
  assert.equal(await page.evaluate(() => widgetVoiceActive), true);
  assert.deepEqual(await micClasses(page), ['listening']);
  assert.equal(await page.isVisible('#stop-btn'), true);
  await widgetEmit(page, { event: 'stateChanged', state: 'RECORDING' });
  await clickMic(page);
  await waitForCommands(page, (c) => c.type === 'stopVoice');
  assert.equal(await page.evaluate(() => widgetVoiceActive), false);
  assert.deepEqual(await micClasses(page), []);
  assert.equal(await page.isVisible('#stop-btn'), false);
  const sent = (await commandsSince(page, start)).filter((c) => !['stateChanged'].includes(c.type));
  assert.deepEqual(sent, [{ type: 'startVoice', mode: 'continuous' }, { type: 'stopVoice' }]);
});

test('the stop button: while speaking it only interrupts; otherwise it leaves voice mode', async () => {
  const { page } = await open();
  await page.click('#mic-btn');
  await waitForCommands(page, (c) => c.type === 'startVoice');
  let start = (await widgetCommands(page)).length;

  // Speaking: a queued sentence is dropped, only stopSpeaking goes out, voice mode stays on.
  await widgetFrame(page).evaluate(() => { window.__widgetConfig.autoSpeakEnd = false; });
  await page.evaluate(() => { speakQueue.push('queued.'); drainSpeakQueue(); speakQueue.push('also queued.'); });
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'speaking');
  start = (await widgetCommands(page)).length;
  assert.equal(await page.getAttribute('#stop-btn', 'title'), 'Interrupt');
  await page.click('#stop-btn');
  await waitForCommands(page, (c) => c.type === 'stopSpeaking');
  await page.waitForTimeout(150);
  assert.deepEqual((await commandsSince(page, start)).map((c) => c.type), ['stopSpeaking']);
  assert.deepEqual(await page.evaluate(() => [speakQueue.length, currentlySpeaking, widgetVoiceActive]), [0, false, true]);

  // The stand-in answered stopSpeaking with speakEnd and went back to listening: now the button ends voice mode.
  await page.waitForFunction(() => document.getElementById('status-dot').className === 'connected');
  start = (await widgetCommands(page)).length;
  await page.click('#stop-btn');
  await waitForCommands(page, (c) => c.type === 'stopVoice');
  assert.deepEqual((await commandsSince(page, start)).map((c) => c.type), ['stopSpeaking', 'stopVoice']);
  assert.equal(await page.evaluate(() => widgetVoiceActive), false);
  assert.deepEqual(await micClasses(page), []);
  assert.equal(await page.isVisible('#stop-btn'), false);
  assert.equal(await page.getAttribute('#stop-btn', 'title'), 'Stop');
});

test('popovers: a button toggles its own, opening one closes the other, a click outside only closes', async () => {
  const { page } = await open();
  const open_ = () => page.evaluate(() => ['volume-popover', 'volume-backdrop', 'speed-popover', 'speed-backdrop']
    .filter((id) => document.getElementById(id).classList.contains('open')));
  await page.click('#volume-btn');
  assert.deepEqual(await open_(), ['volume-popover', 'volume-backdrop']);
  // The backdrop lies over the top bar: clicking where the volume button is closes the popover, nothing more.
  const box = await page.locator('#volume-btn').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  assert.deepEqual(await open_(), []);
  await page.click('#volume-btn');
  await page.evaluate(() => document.getElementById('speed-btn').click());
  assert.deepEqual(await open_(), ['speed-popover', 'speed-backdrop']);
  await page.evaluate(() => document.getElementById('speed-btn').click());
  assert.deepEqual(await open_(), []);
  await page.click('#speed-btn');
  await page.mouse.click(180, 400);
  assert.deepEqual(await open_(), []);
});

test('the volume slider: text, stored value, icon, mute at 0, and setVolume', async () => {
  const { page } = await open();
  await openVolume(page);
  const start = (await widgetCommands(page)).length;
  const cases = [[100, 'two waves'], [55, 'two waves'], [50, 'one wave'], [5, 'one wave'], [0, 'crossed'], [30, 'one wave']];
  for (const [value, icon] of cases) {
    await setVolume(page, value);
    assert.equal(await page.textContent('#volume-value'), value + '%');
    assert.equal((await storedConfig(page)).volume, value);
    assert.equal(await volumeIcon(page), icon, String(value));
    assert.deepEqual(await muteLook(page), value === 0
      ? { text: 'Unmute', muted: true, isMuted: true } : { text: 'Mute', muted: false, isMuted: false }, String(value));
  }
  await waitForCommands(page, (c) => c.type === 'setVolume', cases.length);
  assert.deepEqual((await commandsSince(page, start)).map((c) => c.volume), [1, 0.55, 0.5, 0.05, 0, 0.3]);
});

test('mute while speaking stops the speech at once and stores nothing; unmute restores and stores', async () => {
  const { page } = await open({ config: { volume: 70 } });
  await openVolume(page);
  await waitForCommands(page, (c) => c.type === 'setVolume'); // the stored 70 after ready
  await widgetEmit(page, { event: 'speakStart' });
  const start = (await widgetCommands(page)).length;
  await page.click('#mute-btn');
  await waitForCommands(page, (c) => c.type === 'setVolume', 2);
  assert.deepEqual(await commandsSince(page, start), [{ type: 'stopSpeaking' }, { type: 'setVolume', volume: 0 }]);
  assert.deepEqual(await muteLook(page), { text: 'Unmute', muted: true, isMuted: true });
  assert.equal(await page.inputValue('#volume-slider'), '0');
  assert.equal(await page.textContent('#volume-value'), '0%');
  assert.equal(await volumeIcon(page), 'crossed');
  assert.equal((await storedConfig(page)).volume, 70);

  await page.click('#mute-btn');
  await waitForCommands(page, (c) => c.type === 'setVolume', 3);
  assert.deepEqual((await commandsSince(page, start)).at(-1), { type: 'setVolume', volume: 0.7 });
  assert.deepEqual(await muteLook(page), { text: 'Mute', muted: false, isMuted: false });
  assert.equal(await page.inputValue('#volume-slider'), '70');
  assert.equal(await volumeIcon(page), 'two waves');
  assert.equal((await storedConfig(page)).volume, 70);
});

test('a stored volume of 0: crossed icon, "Mute" offered, and muting remembers 100', async () => {
  const { page } = await open({ config: { volume: 0 } });
  assert.equal(await volumeIcon(page), 'crossed');
  assert.deepEqual(await muteLook(page), { text: 'Mute', muted: false, isMuted: false });
  await openVolume(page);
  await page.click('#mute-btn');
  await page.click('#mute-btn');
  assert.equal(await page.inputValue('#volume-slider'), '100');
  assert.equal((await storedConfig(page)).volume, 100);
});

test('after sliding to 0, Unmute returns to the volume of the last mute made with the button, or 100', async () => {
  const { page } = await open();
  await openVolume(page);
  await setVolume(page, 0);
  await page.click('#mute-btn'); // unmute: nothing was remembered yet
  assert.equal(await page.inputValue('#volume-slider'), '100');
  await setVolume(page, 40);
  await page.click('#mute-btn'); // mute: remembers 40
  await page.click('#mute-btn');
  await setVolume(page, 0);
  await page.click('#mute-btn');
  assert.equal(await page.inputValue('#volume-slider'), '40');
  assert.equal((await storedConfig(page)).volume, 40);
});

test('volume reset: 100 stored, sound on, setVolume 1', async () => {
  const { page } = await open({ config: { volume: 30 } });
  await openVolume(page);
  await waitForCommands(page, (c) => c.type === 'setVolume'); // the stored 30 after ready
  await page.click('#mute-btn');
  await waitForCommands(page, (c) => c.type === 'setVolume', 2);
  const start = (await widgetCommands(page)).length;
  await page.click('#volume-reset');
  await waitForCommands(page, (c) => c.type === 'setVolume' && c.volume === 1);
  assert.deepEqual(await muteLook(page), { text: 'Mute', muted: false, isMuted: false });
  assert.equal(await page.textContent('#volume-value'), '100%');
  assert.equal((await storedConfig(page)).volume, 100);
  assert.equal(await volumeIcon(page), 'two waves');
  assert.deepEqual((await commandsSince(page, start)).filter((c) => c.type === 'setVolume'), [{ type: 'setVolume', volume: 1 }]);
});

test('the speed slider and its reset: text, badge, stored value and setSpeed', async () => {
  const { page } = await open({ config: { ttsSpeed: 1.25 } });
  assert.equal(await page.textContent('#speed-value'), '1.25x');
  assert.equal(await page.textContent('#speed-badge'), '1.3x');
  await page.waitForFunction(() => document.getElementById('speed-btn').style.display === 'inline-flex');
  await page.click('#speed-btn');
  const start = (await widgetCommands(page)).length;
  await page.evaluate(() => {
    const slider = document.getElementById('speed-slider');
    slider.value = '1.5';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await page.textContent('#speed-value'), '1.50x');
  assert.equal(await page.textContent('#speed-badge'), '1.5x');
  assert.equal((await storedConfig(page)).ttsSpeed, 1.5);
  await page.click('#speed-reset');
  assert.equal(await page.textContent('#speed-value'), '1.00x');
  assert.equal(await page.textContent('#speed-badge'), '');
  assert.equal((await storedConfig(page)).ttsSpeed, 1);
  await waitForCommands(page, (c) => c.type === 'setSpeed', 2);
  assert.deepEqual(await commandsSince(page, start), [{ type: 'setSpeed', speed: 1.5 }, { type: 'setSpeed', speed: 1 }]);
});
