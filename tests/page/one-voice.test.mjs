// One voice at a time: whichever way a second reply comes to be spoken (its Speak action, an answer that arrives
// whole because the stream failed, or the next streamed answer) while the avatar still speaks another, the widget
// is never told to say it over the first. The stand-in widget lists every utterance a later `speak` cut short.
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

async function send(page, text) {
  await page.fill('#msg-input', text);
  await page.press('#msg-input', 'Enter');
}

const speakTexts = async (page) => (await widgetCommands(page)).filter((c) => c.type === 'speak').map((c) => c.text);
const spokenOver = (page) => widgetFrame(page).evaluate(() => window.__spokenOver);
const waitForBubbles = (page, n) =>
  page.waitForFunction((c) => document.querySelectorAll('.msg.agent').length >= c, n);

// The reply being spoken: its first sentence is with the widget, which holds it, while the rest still streams.
const HELD_REPLY = { pieces: ['Old one. Old', ' two. ', 'Old three.'], holdAfter: 1 };

const cases = [
  {
    name: 'the Speak action of an earlier reply',
    second: async (page) => {
      const earlier = page.locator('.msg.agent').first();
      await earlier.hover();
      await earlier.locator('button[title="Speak"]').click();
    },
    // The reply whose Speak was pressed takes the voice; the rest of the streamed one is shown, not spoken.
    spoken: ['Earlier answer.', 'Old one.', 'Earlier answer.'],
  },
  {
    name: 'an answer that arrives whole after a failed stream',
    second: (page) => {
      gateway.enqueue({ status: 502, body: 'bad gateway' }, { text: 'Whole answer. In two parts.' });
      return send(page, 'and again');
    },
    spoken: ['Earlier answer.', 'Old one.', 'Whole answer. In two parts.'],
  },
  {
    name: 'the next streamed answer',
    second: (page) => {
      gateway.enqueue({ text: 'New one. New two.', pieceSize: 4 });
      return send(page, 'and again');
    },
    spoken: ['Earlier answer.', 'Old one.', 'New one.', 'New two.'],
  },
];

for (const { name, second, spoken } of cases) {
  test(`a second reply waits for the first to be cut off: ${name}`, async () => {
    const opened = await openConversation(browser, server.url, { service, gateway });
    contexts.push(opened.context);
    const { page } = opened;
    gateway.enqueue('Earlier answer.');
    await send(page, 'hello');
    await waitForBubbles(page, 1);
    await waitForCommands(page, (c) => c.type === 'speak');
    await page.waitForFunction(() => !currentlySpeaking);

    await setWidgetConfig(page, { autoSpeakEnd: false });
    gateway.enqueue(HELD_REPLY);
    await send(page, 'tell me more');
    await waitForCommands(page, (c) => c.type === 'speak' && c.text === 'Old one.');
    await second(page);
    gateway.release();
    await waitForCommands(page, (c) => c.type === 'speak' && c.text === spoken[2], 1 + (spoken[2] === spoken[0]));

    // Let every utterance still to come play out.
    await setWidgetConfig(page, { autoSpeakEnd: true });
    await widgetFrame(page).evaluate(() => window.__finishSpeak());
    await page.waitForFunction(() => !currentlySpeaking && speakQueue.length === 0 && !processing);
    await page.waitForTimeout(300);
    assert.deepEqual(await spokenOver(page), []);
    assert.deepEqual(await speakTexts(page), spoken);
  });
}
