// The page against the real gateway, in Chromium with the stand-in widget; OpenClaw refuses the page's own
// cross-origin request, so replies stream through the host's relay, played from the test process.
// - A long agent run: an agent whose tools keep it busy sends nothing for minutes, and nothing on the way may end
//   the request.
// - The agent's internal reply tokens, which OpenClaw passes on inside a reply, are not spoken.
// This file runs beside openclaw.test.mjs (the gateway stage runs its files side by side) and its checks run side by
// side too, so the long silence costs the run no time of its own.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import http from 'node:http';
import { sharedOpenClaw, providerRequests } from '../fixtures/openclaw-gateway.mjs';
import { SILENCE, SCRIPTS } from '../fixtures/model-provider.mjs';
import { launchBrowser, servePage, fakeHostBridge } from '../page/harness.mjs';
import { startAvatarService } from '../fixtures/avatar-service.mjs';
import { openConversation, playHost, widgetCommands, waitForCommands } from '../fixtures/page-setup.mjs';

const RUN = randomBytes(4).toString('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let gw, browser, server, service;
const contexts = [];

before(async () => {
  [gw, browser, server, service] = await Promise.all([
    sharedOpenClaw(), launchBrowser(), servePage(), startAvatarService({ widget: { speakBaseMs: 20, mode: 'scripted' } }),
  ]);
}, { timeout: 1200000 });

after(async () => {
  for (const c of contexts) await c.close().catch(() => {});
  await browser?.close();
  await server?.close();
  await service?.close();
  await gw?.close();
});

// The host's streaming relay has no timeout; neither has this one, played from the test process. (Node's own
// fetch ends a body that stays silent for 300 s, which OpenClaw's preparation and the model's silence together can
// exceed on a loaded machine.)
function relayWithoutTimeout({ url, headers, body }, sendPiece) {
  return new Promise((resolve, reject) => {
    const failed = () => reject(`Request failed: request or response body error for url (${url})`);
    const req = http.request(url, { method: 'POST', headers: JSON.parse(headers) }, (res) => {
      if (res.statusCode < 200 || res.statusCode > 299) {
        res.resume();
        reject(`HTTP ${res.statusCode}`);
        return;
      }
      res.setEncoding('utf8');
      let sending = Promise.resolve();
      res.on('data', (text) => { sending = sending.then(() => sendPiece(text)); });
      res.on('end', () => sending.then(() => resolve(res.headers['content-type'] ?? '')));
      res.on('error', failed);
    });
    req.on('error', failed);
    req.end(body);
  });
}

async function openOnOpenClaw(name) {
  const host = playHost(fakeHostBridge, { http_stream: relayWithoutTimeout });
  const { page, context } = await openConversation(browser, server.url, {
    service,
    config: { openclaw: gw.url, token: gw.token, sessionKey: `agent:main:quelo-${name}-${RUN}` },
    initScript: host.initScript,
    prepare: host.prepare,
  });
  contexts.push(context);
  return { page, host };
}

const speakTexts = async (page) => (await widgetCommands(page)).filter((c) => c.type === 'speak').map((c) => c.text);

describe('the page on the real gateway', { concurrency: true }, () => {
  const LONG = { timeout: SILENCE.ms + 900000 };
  test(`a reply whose first words come after ${SILENCE.ms / 1000} s of silence is spoken and shown`, LONG, async () => {
    const { page, host } = await openOnOpenClaw('long');
    const message = `[[silence]] long task ${RUN}`;
    const sentAt = Date.now();
    await page.fill('#msg-input', message);
    await page.press('#msg-input', 'Enter');

    // Well into the silence: the request is still open, the loader still runs, nothing failed or fell back.
    const silentSince = async () => {
      const all = await providerRequests(gw);
      const asked = all.filter((r) => JSON.stringify(r.json?.messages ?? '').includes(message));
      return asked.length ? asked[0].at : null;
    };
    // OpenClaw prepares a run for a while before it asks the model (minutes on a loaded machine).
    let askedAt = null;
    for (const until = Date.now() + 600000; !askedAt && Date.now() < until; await sleep(1000)) {
      askedAt = await silentSince();
    }
    assert.ok(askedAt, 'the agent run reached the model');
    await page.waitForTimeout(Math.max(0, askedAt + SILENCE.ms * 0.8 - Date.now()));
    assert.deepEqual(await page.evaluate(() => ({
      loader: document.getElementById('thinking-loader').classList.contains('active'),
      typing: Boolean(document.querySelector('.msg.typing')),
      replies: document.querySelectorAll('.msg.agent, .msg.system').length,
    })), { loader: true, typing: true, replies: 0 });

    await page.waitForSelector('.msg.agent', { timeout: 600000 });
    const shownAt = Date.now();
    assert.equal(await page.textContent('.msg.agent p'), SCRIPTS.afterSilence);
    await waitForCommands(page, (c) => c.type === 'speak', 2);
    assert.deepEqual(await speakTexts(page), ['The long task is done.', 'Here is what I found.']);
    assert.equal(await page.evaluate(() => document.getElementById('thinking-loader').classList.contains('active')),
      false);
    // One streamed request, never the fallback: the silence ended nothing.
    assert.deepEqual(host.calls.map((c) => c.name).filter((n) => n.startsWith('http_')), ['http_stream']);
    console.log(`# the model was asked ${((askedAt - sentAt) / 1000).toFixed(1)} s after sending, ` +
      `stayed silent ${SILENCE.ms / 1000} s; the reply was shown ${((shownAt - sentAt) / 1000).toFixed(1)} s after sending`);
  });

  test('an internal token OpenClaw passes on inside a reply is shown but not spoken', { timeout: 900000 }, async () => {
    const { page } = await openOnOpenClaw('token');
    await page.fill('#msg-input', `[[token-inside]] ${RUN}`);
    await page.press('#msg-input', 'Enter');
    await page.waitForSelector('.msg.agent', { timeout: 600000 });
    assert.equal(await page.textContent('.msg.agent p'), SCRIPTS.tokenInside);
    await waitForCommands(page, (c) => c.type === 'speak', 2);
    await sleep(300);
    assert.deepEqual(await speakTexts(page), ['I checked the logs.', 'Nothing else needs you.']);
  });
});
