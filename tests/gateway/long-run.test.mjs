// A long agent run against the real gateway: an agent whose tools keep it busy sends nothing for minutes, and
// nothing on the way may end the request. The page runs in Chromium with the stand-in widget; OpenClaw refuses the
// page's own cross-origin request, so the reply streams through the host's relay, played from the test process.
// This file runs beside openclaw.test.mjs (the gateway stage runs its files side by side), so the long silence
// costs the run no time of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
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
    sharedOpenClaw(), launchBrowser(), servePage(), startAvatarService({ widget: { speakBaseMs: 20 } }),
  ]);
}, { timeout: 1200000 });

after(async () => {
  for (const c of contexts) await c.close().catch(() => {});
  await browser?.close();
  await server?.close();
  await service?.close();
  await gw?.close();
});

test(`a reply whose first words come after ${SILENCE.ms / 1000} s of silence is spoken and shown`, { timeout: SILENCE.ms + 900000 }, async () => {
  const host = playHost(fakeHostBridge);
  const { page, context } = await openConversation(browser, server.url, {
    service,
    config: { openclaw: gw.url, token: gw.token, sessionKey: `agent:main:quelo-long-${RUN}` },
    initScript: host.initScript,
    prepare: host.prepare,
  });
  contexts.push(context);
  const message = `[[silence]] long task ${RUN}`;
  const sentAt = Date.now();
  await page.fill('#msg-input', message);
  await page.press('#msg-input', 'Enter');

  // Well into the silence: the request is still open, the loader still runs, nothing failed or fell back.
  const silentSince = async () => {
    const asked = (await providerRequests(gw)).filter((r) => JSON.stringify(r.json?.messages ?? '').includes(message));
    return asked.length ? asked[0].at : null;
  };
  // OpenClaw prepares a run for a while before it asks the model (minutes on a loaded machine).
  let askedAt = null;
  for (const until = Date.now() + 600000; !askedAt && Date.now() < until; await sleep(1000)) askedAt = await silentSince();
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
  assert.deepEqual((await widgetCommands(page)).filter((c) => c.type === 'speak').map((c) => c.text),
    ['The long task is done.', 'Here is what I found.']);
  assert.equal(await page.evaluate(() => document.getElementById('thinking-loader').classList.contains('active')), false);
  // One streamed request, never the fallback: the silence ended nothing.
  assert.deepEqual(host.calls.map((c) => c.name).filter((n) => n.startsWith('http_')), ['http_stream']);
  console.log(`# the model was asked ${((askedAt - sentAt) / 1000).toFixed(1)} s after sending, ` +
    `stayed silent ${SILENCE.ms / 1000} s; the reply was shown ${((shownAt - sentAt) / 1000).toFixed(1)} s after sending`);
});
