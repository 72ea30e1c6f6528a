// An engine without what the avatar needs (WebKitGTK as Debian ships it has neither RTCPeerConnection nor
// MediaRecorder): before the widget loads, the page says in the avatar area what is missing, that text chat still
// works and how to get the full avatar, and text chat does work. Chromium plays that engine here with the
// interfaces taken away from the page (the widget's own frame keeps them).
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { standinsSuite, openConversation, playHost } from '../fixtures/page-setup.mjs';
import { fakeHostBridge } from './harness.mjs';

const suite = standinsSuite({ service: { widget: { mode: 'scripted' } }, gateway: { reply: 'Typed chat works.' } });
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

// Runs in every document before its scripts: in the page only, takes the interfaces away, and notes at each
// setting of the widget frame's address whether the line was already showing.
function engineWithout({ missing, recordsNothing }) {
  if (window.top !== window) return;
  for (const name of missing) delete window[name];
  if (recordsNothing) MediaRecorder.isTypeSupported = () => false;
  window.__noticeAtFrameLoad = [];
  const src = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, 'src');
  Object.defineProperty(HTMLIFrameElement.prototype, 'src', {
    ...src,
    set(value) {
      const notice = document.getElementById('engine-notice');
      window.__noticeAtFrameLoad.push(Boolean(notice && !notice.hidden && notice.textContent));
      src.set.call(this, value);
    },
  });
}

const INSTALL = 'Text chat still works. For the full avatar, install Chromium (sudo apt install chromium) and start Quelo again.';

test('the line says what is missing, before the widget loads; text chat goes on beside it', async () => {
  const cases = [
    { missing: [], line: null },
    { missing: ['RTCPeerConnection', 'MediaRecorder'],
      line: 'This window\'s web engine has no WebRTC (RTCPeerConnection) and no MediaRecorder that records sound, so the avatar cannot show itself or speak here. ' + INSTALL },
    { missing: ['RTCPeerConnection'],
      line: 'This window\'s web engine has no WebRTC (RTCPeerConnection), so the avatar cannot show itself or speak here. ' + INSTALL },
    { missing: ['MediaRecorder'],
      line: 'This window\'s web engine has no MediaRecorder that records sound, so the avatar cannot hear you in voice mode. ' + INSTALL },
    // As WebKitGTK has it: the interface is there, but it takes no format.
    { missing: ['RTCPeerConnection'], recordsNothing: true,
      line: 'This window\'s web engine has no WebRTC (RTCPeerConnection) and no MediaRecorder that records sound, so the avatar cannot show itself or speak here. ' + INSTALL },
  ];
  for (const { missing, recordsNothing, line } of cases) {
    const host = playHost(fakeHostBridge);
    const { context, page } = await openConversation(browser, server.url, {
      service, gateway, initScript: [engineWithout, { missing, recordsNothing }],
      prepare: host.prepare,
    });
    contexts.push(context);
    const label = (missing.join(', ') || 'nothing missing') + (recordsNothing ? ', a recorder of no format' : '');
    const notice = page.locator('#engine-notice');
    if (line === null) {
      assert.equal(await notice.isVisible(), false, label);
    } else {
      assert.equal(await notice.textContent(), line, label);
      assert.equal(await notice.isVisible(), true, label);
      assert.deepEqual(await page.evaluate(() => window.__noticeAtFrameLoad), [true], `${label}: shown before the widget loads`);
      // The line lies in the avatar area, under the top bar and the chat, which stay usable.
      const reachable = await page.evaluate(() => ['msg-input', 'send-btn', 'settings-btn'].filter((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return hit && document.getElementById(id).contains(hit);
      }));
      assert.deepEqual(reachable, ['msg-input', 'send-btn', 'settings-btn'], label);
      assert.equal(await page.evaluate(() => document.getElementById('avatar-container')
        .contains(document.getElementById('engine-notice'))), true, label);
    }
    await page.fill('#msg-input', 'Hello there');
    await page.press('#msg-input', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('.msg.agent').length === 1);
    assert.equal(await page.textContent('.msg.agent p'), 'Typed chat works.', label);
    await context.close();
  }
});
