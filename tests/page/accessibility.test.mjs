// Accessibility in Chromium: axe-core in every state a user reaches, a first run and a conversation with the
// keyboard alone, what screen readers are told, and reduced motion.
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { openPage, fakeHostBridge } from './harness.mjs';
import {
  standinsSuite, openConversation, avatarServiceRoute, widgetEmit, waitForCommands,
} from '../fixtures/page-setup.mjs';

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const suite = standinsSuite({
  service: { ttsProvider: 'elevenlabs', widget: { speakBaseMs: 20 } },
  gateway: { reply: 'Fine, *thanks*.' },
});
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

const NARROW = { width: 360, height: 640 };
const WIDE = { width: 1000, height: 700 };

async function openMain(options = {}) {
  const opened = await openConversation(browser, server.url, { service, gateway, ...options });
  contexts.push(opened.context);
  return opened;
}

// A first start: empty storage, so the wizard shows; the avatar origins lead to the stand-in service.
async function openFirstRun(options = {}) {
  const opened = await openPage(browser, server.url, { avatar: avatarServiceRoute(service.url), ...options });
  contexts.push(opened.context);
  await opened.page.evaluate(() => startUpDone);
  return opened;
}

// Lets entrance animations and fades end, so that colours are measured as the user ends up seeing them.
async function settle(page) {
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => {}))));
}

// The serious and critical axe-core findings on the page as it stands. The avatar's frame holds the widget's own
// page and is not looked into; the frame element itself is.
async function axeFindings(page) {
  await settle(page);
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const { violations } = await page.evaluate(() => window.axe.run(document, { iframes: false, resultTypes: ['violations'] }));
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

async function sendAndWaitForAnswer(page, text) {
  const before = await page.locator('.msg.agent, .msg.system').count();
  await page.fill('#msg-input', text);
  await page.press('#msg-input', 'Enter');
  await page.waitForFunction((n) => document.querySelectorAll('.msg.agent, .msg.system').length > n, before);
}

// A transcript with every kind of bubble, long enough to scroll: user lines, replies with lists, code and
// emphasis, a failure line and, last, the typing indicator of a reply still awaited.
async function fillTranscript(page) {
  gateway.enqueue({ text: 'Here:\n\n- **one**\n- `two`\n\nAnd *more*.' });
  await sendAndWaitForAnswer(page, 'Show me a list');
  gateway.enqueue({ status: 500, body: 'boom' });
  gateway.enqueue({ status: 500, body: 'boom' });
  await sendAndWaitForAnswer(page, 'And now?');
  for (let i = 0; i < 3; i++) {
    gateway.enqueue({ text: `Reply number ${i}, long enough to take two lines in a narrow window.` });
    await sendAndWaitForAnswer(page, `Question ${i}`);
  }
  gateway.enqueue({ stall: true });
  await page.fill('#msg-input', 'Still there?');
  await page.press('#msg-input', 'Enter');
  await page.waitForSelector('.msg.typing');
}

test('axe-core finds nothing serious or critical in the wizard, on each step', async () => {
  for (const viewport of [NARROW, WIDE]) {
    const { page } = await openFirstRun({ viewport });
    const seen = {};
    seen['step 1'] = await axeFindings(page);
    await page.click('#ob-next-0');
    seen['step 2'] = await axeFindings(page);
    await page.fill('#ob-openclaw', 'http://127.0.0.1:18789/v1');
    await page.click('#ob-next-1');  // refused: the address is flagged in red
    seen['step 2, address flagged'] = await axeFindings(page);
    await page.fill('#ob-openclaw', gateway.url);
    await page.click('#ob-next-1');
    seen['step 3'] = await axeFindings(page);
    assert.deepEqual(seen, { 'step 1': [], 'step 2': [], 'step 2, address flagged': [], 'step 3': [] },
      `${viewport.width}px wide`);
  }
});

test('axe-core finds nothing serious or critical in the main view, its popovers and the settings', async () => {
  for (const viewport of [NARROW, WIDE]) {
    const { page } = await openMain({ viewport });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('speed-btn')).display !== 'none');
    const seen = {};
    seen['empty transcript'] = await axeFindings(page);
    await fillTranscript(page);
    seen['every kind of bubble'] = await axeFindings(page);
    await page.click('#chat-toggle-btn');
    seen['chat hidden'] = await axeFindings(page);
    await page.click('#chat-toggle-btn');
    await page.click('#mic-btn');
    await widgetEmit(page, { event: 'stateChanged', state: 'RECORDING' });
    await widgetEmit(page, { event: 'speakStart' });
    seen['voice mode, speaking'] = await axeFindings(page);
    await page.click('#video-toggle-btn');
    seen['video off'] = await axeFindings(page);
    await page.click('#video-toggle-btn');
    await page.click('#volume-btn');
    seen['volume popover'] = await axeFindings(page);
    await page.click('#mute-btn');
    seen['volume popover, muted'] = await axeFindings(page);
    await page.click('#volume-backdrop');
    await page.click('#speed-btn');
    seen['speed popover'] = await axeFindings(page);
    await page.click('#speed-backdrop');
    await page.click('#settings-btn');
    seen['settings'] = await axeFindings(page);
    await page.focus('#cfg-session-key');
    await page.focus('.tip-icon');
    seen['settings, Avatar ID tip shown'] = await axeFindings(page);
    const expected = Object.fromEntries(Object.keys(seen).map((state) => [state, []]));
    assert.deepEqual(seen, expected, `${viewport.width}px wide`);
  }
});

test('axe-core finds nothing serious or critical in the settings of a desktop that does not allow always-on-top', async () => {
  for (const viewport of [NARROW, WIDE]) {
    const bridge = fakeHostBridge({ get_token: async () => '', 'window.always_on_top_allowed': async () => 'false' });
    const { page } = await openMain({ viewport, initScript: bridge.initScript, prepare: bridge.prepare });
    await page.click('#settings-btn');
    await page.waitForSelector('#cfg-always-on-top-note', { state: 'visible' });
    assert.deepEqual(await axeFindings(page), [], `${viewport.width}px wide`);
  }
});

// ---- the keyboard alone ----

// What has keyboard focus, and whether the user can see it: the element is the topmost thing at its own centre
// (not under an overlay, not scrolled away) and its focus look changes how it is drawn.
async function focusSeen(page) {
  const info = await page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { name: 'body' };
    const name = el.id || (el.matches('a.dashboard-link') ? 'dashboard link' : el.matches('a.gateway-docs-link')
      ? 'docs link' : `${el.tagName.toLowerCase()}.${el.className}`);
    const r = el.getBoundingClientRect();
    const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
    const y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
    const hit = document.elementFromPoint(x, y);
    return { name, onTop: Boolean(hit && (hit === el || el.contains(hit))), box: [r.left, r.top, r.width, r.height] };
  });
  if (info.name === 'body' || !info.onTop) return info;
  const [left, top, width, height] = info.box;
  const clip = { x: Math.max(left - 5, 0), y: Math.max(top - 5, 0), width: width + 10, height: height + 10 };
  const focused = await page.screenshot({ clip, animations: 'disabled' });
  // Focus is taken away only to be looked at without it: the page is not told, so an open popover stays open.
  await page.evaluate(() => {
    window.__refocus = document.activeElement;
    window.__unheard = (event) => event.stopImmediatePropagation();
    window.addEventListener('focusout', window.__unheard, true);
    document.activeElement.blur();
  });
  const blurred = await page.screenshot({ clip, animations: 'disabled' });
  await page.evaluate(() => {
    window.__refocus.focus();
    window.removeEventListener('focusout', window.__unheard, true);
  });
  return { name: info.name, onTop: info.onTop, drawn: !focused.equals(blurred) };
}

// Presses Tab `count` times and returns what was focused after each press; every focus must be seen.
async function tabWalk(page, count, key = 'Tab') {
  const names = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press(key);
    const seen = await focusSeen(page);
    names.push(seen.name);
    if (seen.name === 'body') continue;
    assert.ok(seen.onTop, `${seen.name} has focus but is hidden behind something`);
    assert.ok(seen.drawn, `${seen.name} has focus but looks the same as without it`);
  }
  return names;
}

const focusedId = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

test('a first run and a conversation with the keyboard alone', async () => {
  const { page } = await openFirstRun();

  // The wizard takes focus, and Tab stays inside it, in reading order.
  assert.equal(await focusedId(page), 'ob-avatar');
  await page.keyboard.type('nova42');
  assert.deepEqual(await tabWalk(page, 4), ['dashboard link', 'ob-display-name', 'ob-next-0', 'ob-skip']);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedId(page), 'ob-next-0');
  await page.keyboard.press('Enter');

  // Each step starts at its first field; the button just pressed has gone with its step.
  assert.equal(await focusedId(page), 'ob-openclaw');
  await page.keyboard.press('Control+A');
  await page.keyboard.type(gateway.url);
  assert.deepEqual(await tabWalk(page, 6), ['ob-token', 'docs link', 'ob-test-gateway', 'ob-back-1', 'ob-next-1', 'ob-skip']);
  await page.focus('#ob-token');
  await page.keyboard.type('tok-123');
  await page.focus('#ob-next-1');
  await page.keyboard.press('Space');
  assert.equal(await focusedId(page), 'ob-finish');
  await page.keyboard.press('Enter');

  // The wizard is gone; the message box has focus and the avatar loads.
  assert.equal(await focusedId(page), 'msg-input');
  await page.waitForFunction(() => avatarReady === true);
  await page.waitForFunction(() => getComputedStyle(document.getElementById('speed-btn')).display !== 'none');
  await page.keyboard.type('Hello there');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.msg.agent');
  assert.equal(await focusedId(page), 'msg-input');
  // While the avatar speaks the reply, "Interrupt" is one more stop in the walk; the walk below is of a quiet window.
  await page.waitForSelector('#stop-btn', { state: 'hidden' });

  // The whole window in Tab order, from the message box round to it again: the input row, (past the end of the
  // page) the top bar left to right, the transcript and the reply's actions.
  assert.deepEqual(await tabWalk(page, 12), [
    'send-btn', 'mic-btn', 'body', 'chat-toggle-btn', 'video-toggle-btn', 'volume-btn', 'speed-btn', 'settings-btn',
    'messages', 'button.msg-action-btn', 'button.msg-action-btn', 'msg-input',
  ]);

  // Enter and Space work every control; Escape closes a popover and focus goes back to its button.
  await page.focus('#volume-btn');
  await page.keyboard.press('Enter');
  assert.equal(await focusedId(page), 'volume-slider');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.textContent('#volume-value'), '95%');
  assert.deepEqual(await tabWalk(page, 1), ['mute-btn']);
  await page.keyboard.press('Space');
  assert.equal(await page.textContent('#mute-btn'), ' Unmute');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#volume-popover'), false);
  assert.equal(await focusedId(page), 'volume-btn');

  await page.focus('#speed-btn');
  await page.keyboard.press('Space');
  assert.equal(await focusedId(page), 'speed-slider');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.textContent('#speed-value'), '1.05x');
  // Leaving the popover with Tab closes it, as a click beside it does.
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => !document.getElementById('speed-popover').classList.contains('open'));
  assert.deepEqual((await focusSeen(page)).name, 'messages');

  // The settings panel takes focus, keeps Tab inside itself, and gives focus back when Escape closes it.
  await page.focus('#settings-btn');
  await page.keyboard.press('Enter');
  assert.equal(await focusedId(page), 'cfg-display-name');
  const inPanel = await tabWalk(page, 14);
  const outside = await page.evaluate((names) => names.filter((n) => {
    const el = document.getElementById(n);
    return el && !document.getElementById('settings-overlay').contains(el);
  }), inPanel);
  assert.deepEqual(outside, [], `Tab left the open panel: ${inPanel.join(', ')}`);
  assert.ok(inPanel.includes('settings-save') && inPanel.includes('settings-close'), inPanel.join(', '));
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#settings-overlay'), false);
  assert.equal(await focusedId(page), 'settings-btn');
  // Save closes it as well, and focus goes back the same way.
  await page.keyboard.press('Enter');
  await page.focus('#settings-save');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#settings-overlay'), false);
  assert.equal(await focusedId(page), 'settings-btn');

  // The chat toggle, the video toggle and voice mode, by key.
  await page.focus('#chat-toggle-btn');
  await page.keyboard.press('Space');
  assert.equal(await page.isVisible('#messages'), false);
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#messages'), true);
  await page.focus('#mic-btn');
  await page.keyboard.press('Enter');
  await waitForCommands(page, (c) => c.type === 'startVoice');
  assert.equal(await page.getAttribute('#mic-btn', 'aria-pressed'), 'true');
  await page.keyboard.press('Enter');
  await waitForCommands(page, (c) => c.type === 'stopVoice');
  assert.equal(await page.getAttribute('#mic-btn', 'aria-pressed'), 'false');

  // With the video off, the play button over the thumbnail can be reached and pressed.
  await page.focus('#video-toggle-btn');
  await page.keyboard.press('Enter');
  await page.focus('#settings-btn');
  assert.deepEqual(await tabWalk(page, 1), ['video-off-play']);
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#video-off-overlay'), false);
});

// ---- screen readers ----

test('buttons are named, the status dot says its state and the wizard names its steps', async () => {
  const { page } = await openMain({ config: { ttsSpeed: 1.5 } });
  await page.waitForFunction(() => getComputedStyle(document.getElementById('speed-btn')).display !== 'none');
  // The speed button shows a badge ("1.5x") beside its icon; its name stays what it does.
  for (const [id, name] of [
    ['volume-btn', 'Volume'], ['speed-btn', 'Audio Speed'], ['settings-btn', 'Settings'],
    ['video-toggle-btn', 'Toggle video'], ['send-btn', 'Send'], ['mic-btn', 'Voice mode'],
  ]) {
    assert.deepEqual(await page.getByRole('button', { name, exact: true }).evaluateAll((els) => els.map((e) => e.id)), [id], name);
  }
  const dot = () => page.locator('#status-dot').getAttribute('aria-label');
  assert.deepEqual(await page.getByRole('img', { name: 'Connected' }).evaluateAll((els) => els.map((e) => e.id)), ['status-dot']);
  await widgetEmit(page, { event: 'speakStart' });
  assert.equal(await dot(), 'Speaking');
  await widgetEmit(page, { event: 'stateChanged', state: 'PROCESSING' });
  assert.equal(await dot(), 'Thinking');
  await widgetEmit(page, { event: 'error', message: 'lost' });
  assert.equal(await dot(), 'Error');

  const { page: wizard } = await openFirstRun();
  const stepOfFocus = () => wizard.evaluate(() => document.activeElement.closest('[role="group"]')?.getAttribute('aria-label'));
  assert.equal(await stepOfFocus(), 'Step 1 of 3: Your Avatar');
  await wizard.click('#ob-next-0');
  assert.equal(await stepOfFocus(), 'Step 2 of 3: AI Brain');
  await wizard.click('#ob-next-1');
  assert.equal(await stepOfFocus(), "Step 3 of 3: You're all set!");
  assert.equal(await wizard.getByRole('dialog', { name: 'Welcome to Quelo' }).isVisible(), true);
});

// Records every text that reaches a live region, as a screen reader would hear it: each addition once.
function recordAnnouncements() {
  window.__announced = [];
  const live = '[aria-live]:not([aria-live="off"]), [role="log"], [role="status"], [role="alert"]';
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver((records) => {
      for (const r of records) {
        const at = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
        if (!at || !at.closest(live)) continue;
        const texts = r.type === 'characterData' ? [r.target.data] : [...r.addedNodes].map((n) => n.textContent);
        for (const t of texts) if (t.trim()) window.__announced.push(t.trim());
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

test('each new reply and failure line is announced once; the user\'s own line and the typing indicator are not', async () => {
  const { page } = await openMain({ initScript: recordAnnouncements });
  gateway.enqueue({ text: 'Hello **there**. Nice to *see* you.', pieceSize: 4, delayMs: 15 });
  await sendAndWaitForAnswer(page, 'Hi');
  gateway.enqueue({ status: 500, body: 'boom' });
  gateway.enqueue({ status: 500, body: 'boom' });
  await sendAndWaitForAnswer(page, 'Again');
  // The chat hidden by the toggle still announces.
  await page.click('#chat-toggle-btn');
  await widgetEmit(page, { event: 'transcript', text: 'By voice' });
  await page.waitForFunction(() => document.querySelectorAll('.msg.agent').length === 2);
  const failure = await page.locator('.msg.system').textContent();
  assert.deepEqual(await page.evaluate(() => window.__announced),
    ['Hello there. Nice to see you.', failure, 'Fine, thanks.']);
});

// ---- reduced motion ----

test('with reduced motion nothing pulses, bounces or sweeps, and the loader keeps a still glow', async () => {
  for (const reduce of [false, true]) {
    const { page } = await openMain();
    if (reduce) await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.evaluate(() => {
      setStatusDot('thinking');
      showTypingIndicator();
      addMessage('A new line', 'system');
      document.getElementById('mic-btn').classList.add('recording');
      document.dispatchEvent(new Event('thinking:start'));
    });
    const running = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running')
      .map((a) => a.animationName || a.transitionProperty));
    const loader = () => page.evaluate(() => {
      const canvas = document.getElementById('thinking-loader');
      return [...canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data].join(',');
    });
    const first = await loader();
    await page.waitForTimeout(150);
    const later = await loader();
    const lit = first.split(',').some((v, i) => i % 4 === 3 && Number(v) > 0);
    if (reduce) {
      assert.deepEqual(running, [], 'animations running under reduced motion');
      assert.equal(first, later, 'the loader moved under reduced motion');
      assert.ok(lit, 'the loader shows no glow under reduced motion');
    } else {
      for (const name of ['pulse', 'typing-bounce', 'voice-pulse-fast']) assert.ok(running.includes(name), name);
      assert.notEqual(first, later, 'the loader sweeps');
    }
  }
});
