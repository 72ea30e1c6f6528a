// Interrupt while a reply still streams: the rest of that reply is shown but never spoken, voice mode stays as it
// was, and the next reply is spoken as usual. The stream is held by the stand-in gateway so that the reply is
// always still arriving when the user interrupts.
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import {
  standinsSuite, openConversation, widgetCommands, waitForCommands, setWidgetConfig, widgetFrame,
} from '../fixtures/page-setup.mjs';


const suite = standinsSuite({
  service: { widget: { speakBaseMs: 20 } },
  gateway: { reply: 'Default reply.' },
});
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

async function open() {
  const opened = await openConversation(browser, server.url, { service, gateway });
  contexts.push(opened.context);
  await waitForCommands(opened.page, (c) => c.type === 'resumeAudio');
  return opened;
}

async function send(page, text) {
  await page.fill('#msg-input', text);
  await page.press('#msg-input', 'Enter');
}

const speakTexts = async (page) => (await widgetCommands(page)).filter((c) => c.type === 'speak').map((c) => c.text);
const count = async (page, type) => (await widgetCommands(page)).filter((c) => c.type === type).length;
const agentTexts = (page) => page.evaluate(() => [...document.querySelectorAll('.msg.agent p')].map((e) => e.textContent));
const stopButton = (page) => page.evaluate(() => {
  const btn = document.getElementById('stop-btn');
  return { visible: getComputedStyle(btn).display !== 'none', title: btn.title };
});
const waitForBubbles = (page, selector, n) =>
  page.waitForFunction(([s, c]) => document.querySelectorAll(s).length >= c, [selector, n]);

// The first sentence is complete in the first piece; the stream then waits until the test releases it.
const HELD_REPLY = ['One sentence. Two', ' more words. ', 'Three. ', 'And four.'];

const cases = [
  { name: 'a typed question, the button while a sentence is spoken', voice: false, press: 'button', between: false },
  { name: 'a typed question, Escape while a sentence is spoken', voice: false, press: 'Escape', between: false },
  { name: 'voice mode, the button between two sentences', voice: true, press: 'button', between: true },
  { name: 'voice mode, Escape between two sentences', voice: true, press: 'Escape', between: true },
];

for (const { name, voice, press, between } of cases) {
  test(`Interrupt holds for the whole reply: ${name}`, async () => {
    const { page } = await open();
    if (voice) {
      await page.click('#mic-btn');
      await waitForCommands(page, (c) => c.type === 'startVoice');
    }
    // Mid-sentence: the utterance lasts until stopSpeaking. Between sentences: it ends at once by itself.
    await setWidgetConfig(page, { autoSpeakEnd: between });
    const at = gateway.posts().length;
    gateway.enqueue({ pieces: HELD_REPLY, holdAfter: 1 });
    await send(page, 'tell me a long story');
    await gateway.waitForPosts(at + 1);
    await waitForCommands(page, (c) => c.type === 'speak' && c.text === 'One sentence.');
    if (between) await page.waitForFunction(() => !currentlySpeaking);

    assert.deepEqual(await stopButton(page), { visible: true, title: 'Interrupt' });
    if (press === 'button') await page.click('#stop-btn');
    else await page.keyboard.press('Escape');
    await waitForCommands(page, (c) => c.type === 'stopSpeaking');

    gateway.release();
    await waitForBubbles(page, '.msg.agent', 1);
    await page.waitForTimeout(300);
    assert.deepEqual(await speakTexts(page), ['One sentence.']);
    assert.deepEqual(await agentTexts(page), [HELD_REPLY.join('')]);
    assert.equal(await count(page, 'stopVoice'), 0);
    assert.equal(await page.evaluate(() => widgetVoiceActive), voice);
    assert.deepEqual(await stopButton(page), { visible: voice, title: 'Stop' });

    // The next message's reply is spoken as usual.
    await setWidgetConfig(page, { autoSpeakEnd: true });
    gateway.enqueue({ pieces: ['The next reply. ', 'It is spoken.'] });
    await send(page, 'and now?');
    await waitForBubbles(page, '.msg.agent', 2);
    await waitForCommands(page, (c) => c.type === 'speak', 3);
    assert.deepEqual(await speakTexts(page), ['One sentence.', 'The next reply.', 'It is spoken.']);
  });
}

test('a stream cut after an Interrupt: the fallback\'s reply is shown, not spoken', async () => {
  const { page } = await open();
  await page.click('#mic-btn');
  await waitForCommands(page, (c) => c.type === 'startVoice');
  await setWidgetConfig(page, { autoSpeakEnd: false });
  gateway.enqueue(
    { pieces: ['Part one. Part', ' two. ', 'Part thr'], holdAfter: 1, cutAfter: 2 },
    { text: 'Complete answer. With two sentences.' },
  );
  await send(page, 'cut me');
  await waitForCommands(page, (c) => c.type === 'speak' && c.text === 'Part one.');
  await page.click('#stop-btn');
  await waitForCommands(page, (c) => c.type === 'stopSpeaking');
  gateway.release();
  await waitForBubbles(page, '.msg.agent', 1);
  await page.waitForTimeout(300);
  assert.deepEqual(await agentTexts(page), ['Complete answer. With two sentences.']);
  assert.deepEqual(await speakTexts(page), ['Part one.']);
  assert.equal(await page.evaluate(() => widgetVoiceActive), true);
});

test('the Interrupt button shows only while the avatar speaks when voice mode is off; its own Speak action too', async () => {
  const { page } = await open();
  assert.deepEqual(await stopButton(page), { visible: false, title: 'Stop' });
  await setWidgetConfig(page, { autoSpeakEnd: false });
  gateway.enqueue('Short answer.');
  await send(page, 'hi');
  await waitForBubbles(page, '.msg.agent', 1);
  await waitForCommands(page, (c) => c.type === 'speak');
  assert.deepEqual(await stopButton(page), { visible: true, title: 'Interrupt' });
  await widgetFrame(page).evaluate(() => window.__finishSpeak());
  await page.waitForFunction(() => getComputedStyle(document.getElementById('stop-btn')).display === 'none');

  // The reply's Speak action is speech like any other: Interrupt ends it.
  const bubble = page.locator('.msg.agent').last();
  await bubble.hover();
  await bubble.locator('button[title="Speak"]').click();
  await waitForCommands(page, (c) => c.type === 'speak', 2);
  await page.waitForFunction(() => document.getElementById('stop-btn').title === 'Interrupt');
  await page.click('#stop-btn');
  await waitForCommands(page, (c) => c.type === 'stopSpeaking');
  assert.deepEqual(await stopButton(page), { visible: false, title: 'Stop' });
});

test('Escape with a popover open leaves the speech alone', async () => {
  const { page } = await open();
  await setWidgetConfig(page, { autoSpeakEnd: false });
  gateway.enqueue('A reply that keeps talking.');
  await send(page, 'hi');
  await waitForCommands(page, (c) => c.type === 'speak');
  await page.click('#volume-btn');
  await page.keyboard.press('Escape');
  await page.waitForTimeout(200);
  assert.equal(await count(page, 'stopSpeaking'), 0);
  assert.deepEqual(await stopButton(page), { visible: true, title: 'Interrupt' });
});
