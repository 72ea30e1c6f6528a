// The stand-in avatar as real streaming-avatar widgets work, in Chromium: its picture and voice arrive over a WebRTC
// call that stays on loopback, speech is reported as its voice plays, voice mode records the (fake) microphone and
// sends what it heard to the gateway, and an engine without WebRTC or MediaRecorder gets a plain failure.
import './own-network.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launchBrowser, AVATAR_PAGE_ORIGIN } from './harness.mjs';
import { standinsSuite, openConversation, widgetFrame } from '../fixtures/page-setup.mjs';
import { isLoopbackAddress } from '../fixtures/webrtc-loopback.mjs';

const TRANSCRIPT = 'What is on my calendar today?';

// The fake microphone: a second of silence, a spoken question, then silence (played once per capture).
const micDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quelo-mic-'));
const MIC_WAV = path.join(micDir, 'question.wav');
execFileSync('espeak-ng', ['-m', '-w', MIC_WAV,
  '<speak><break time="1s"/>What is on my calendar today?<break time="3s"/></speak>']);
after(() => fs.rmSync(micDir, { recursive: true, force: true }));

const suite = standinsSuite({
  launch: () => launchBrowser({ microphone: MIC_WAV }),
  service: { ttsProvider: 'elevenlabs', transcript: TRANSCRIPT, widget: { speakBaseMs: 600 } },
  gateway: { reply: 'Nothing today.' },
});
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

// Records every widget event the page receives, from the start; in the widget's frame, takes away the engine
// feature named by `missing`, as an engine built without it would lack it.
function recordEvents([origin, missing]) {
  if (location.origin === origin && missing) delete window[missing];
  if (window.top !== window) return;
  window.__events = [];
  window.addEventListener('message', (e) => {
    const d = e.data && typeof e.data === 'object' ? e.data : {};
    window.__events.push({ at: performance.now(), name: String(d.event || d.type || ''), state: d.state, message: d.message });
  });
}

async function open({ missing = '', ...options } = {}) {
  const opened = await openConversation(browser, server.url, {
    service, gateway, initScript: [recordEvents, [AVATAR_PAGE_ORIGIN, missing]], ...options,
  });
  contexts.push(opened.context);
  return opened;
}

const events = (page) => page.evaluate(() => window.__events);
const waitForEvent = (page, name, timeout = 60000) =>
  page.waitForFunction((n) => window.__events.some((e) => e.name === n), name, { timeout });
const speak = (page, text) => page.evaluate((t) => { speakQueue.push(t); drainSpeakQueue(); }, text);

// The widget's call as its own engine sees it: candidates and the pair in use.
const callStats = (frame) => frame.evaluate(async () => {
  const stats = [];
  (await window.__call.getStats()).forEach((s) => stats.push(s));
  return stats;
});

function describeCall(stats) {
  const byId = new Map(stats.map((s) => [s.id, s]));
  const transport = stats.find((s) => s.type === 'transport' && s.selectedCandidatePairId);
  const pair = transport && byId.get(transport.selectedCandidatePairId);
  return {
    local: stats.filter((s) => s.type === 'local-candidate'),
    remote: stats.filter((s) => s.type === 'remote-candidate'),
    selected: pair ? [byId.get(pair.localCandidateId)?.address, byId.get(pair.remoteCandidateId)?.address] : null,
    audioEnergy: stats.filter((s) => s.type === 'inbound-rtp' && s.kind === 'audio')
      .reduce((sum, s) => sum + (s.totalAudioEnergy || 0), 0),
  };
}

test('the avatar\'s picture plays over a call that stays on loopback', async (t) => {
  const { page } = await open();
  const frame = widgetFrame(page);
  const element = await page.$('#avatar-frame');
  const first = await element.screenshot();
  await page.waitForTimeout(700);
  const second = await element.screenshot();
  assert.ok(!first.equals(second), 'the frame\'s pixels change while the avatar is on screen');
  const video = await frame.evaluate(() => {
    const v = document.getElementById('picture');
    return { width: v.videoWidth, paused: v.paused, muted: v.muted, streaming: document.body.classList.contains('streaming') };
  });
  assert.deepEqual(video, { width: 270, paused: false, muted: false, streaming: true });
  t.diagnostic(`first picture ${await frame.evaluate(() => window.__media.firstFrameMs)} ms after the widget started`);

  // Both ends: candidates gathered on loopback alone (the tests' own network namespace has nothing else), none
  // hidden behind an mDNS name, none from a STUN or TURN server, and the pair carrying the call is loopback.
  const widgetSide = describeCall(await callStats(frame));
  const call = service.calls.at(-1);
  const serviceSide = describeCall(await call.page.evaluate(() => window.callStats()));
  for (const [side, seen] of [['widget', widgetSide], ['service', serviceSide]]) {
    assert.ok(seen.local.length > 0 && seen.remote.length > 0, side);
    assert.deepEqual(seen.local.filter((c) => !isLoopbackAddress(c.address)), [], side);
    assert.deepEqual(seen.remote.filter((c) => !isLoopbackAddress(c.address) && c.candidateType !== 'prflx'), [], side);
    assert.deepEqual([...seen.local, ...seen.remote].filter((c) => /\.local$/.test(c.address ?? '')
      || ['srflx', 'relay'].includes(c.candidateType)), [], side);
    assert.ok(seen.selected && seen.selected.every(isLoopbackAddress), `${side}: ${JSON.stringify(seen.selected)}`);
  }
  for (const line of [...call.offer, ...call.answer]) assert.match(line, / (127\.0\.0\.1|::1) \d+ typ host/);
});

test('speech: speakStart and speakEnd follow the avatar\'s voice as it plays', async (t) => {
  const cases = [
    { name: 'tones', voice: 'tones', widget: {}, text: 'One tone per word here.', minMs: 450 },
    { name: 'espeak-ng', voice: 'espeak', widget: {}, text: 'Hello, I am your avatar.', minMs: 800 },
    { name: 'a voice that never plays', voice: 'tones', widget: { silentVoice: true, voiceTimeoutMs: 2000 }, text: 'Silence.' },
  ];
  for (const c of cases) {
    service.set({ voice: c.voice, widget: { speakBaseMs: 600, ...c.widget } });
    const { page } = await open();
    const frame = widgetFrame(page);
    const before = describeCall(await callStats(frame)).audioEnergy;
    const firstFrameMs = await frame.evaluate(() => window.__media.firstFrameMs);
    const askedAt = await page.evaluate(() => performance.now());
    await speak(page, c.text);
    await waitForEvent(page, 'speakEnd');
    const seen = (await events(page)).filter((e) => ['speakStart', 'speakEnd', 'error'].includes(e.name));
    const energy = describeCall(await callStats(frame)).audioEnergy - before;
    if (c.minMs) {
      assert.deepEqual(seen.map((e) => e.name), ['speakStart', 'speakEnd'], c.name);
      assert.ok(seen[1].at - seen[0].at >= c.minMs, `${c.name}: spoke for ${seen[1].at - seen[0].at} ms`);
      assert.ok(energy > 0.001, `${c.name}: the voice played (energy ${energy})`);
      t.diagnostic(`${c.name}: first picture ${firstFrameMs} ms after start; voice heard ${Math.round(seen[0].at - askedAt)} ms `
        + `after speak, for ${Math.round(seen[1].at - seen[0].at)} ms`);
    } else {
      assert.deepEqual(seen.map((e) => [e.name, e.message ?? '']), [['error', 'The avatar\u2019s voice did not play.'], ['speakEnd', '']], c.name);
      assert.ok(energy < 0.001, `${c.name}: energy ${energy}`);
    }
  }
  service.set({ voice: 'tones', widget: { speakBaseMs: 600 } });
});

test('voice mode: what the microphone hears is recorded and reaches the gateway as a message', async () => {
  const { page } = await open();
  const posted = gateway.posts().length;
  const clips = service.clips.length;
  await page.evaluate(() => document.getElementById('mic-btn').click());
  await gateway.waitForPosts(posted + 1);
  const turns = gateway.posts().at(-1).json.messages;
  assert.equal(turns.at(-1).content, TRANSCRIPT);
  const states = (await events(page)).filter((e) => e.name === 'stateChanged').map((e) => e.state);
  assert.deepEqual(states.slice(0, 4), ['LISTENING', 'RECORDING', 'PROCESSING', 'LISTENING']);
  const clip = service.clips[clips];
  assert.match(clip.type, /^audio\/webm/);
  assert.equal(clip.head, '1a45dfa3', 'a WebM file');
  assert.ok(clip.bytes > 2000, `${clip.bytes} bytes`);
  await page.waitForFunction((text) => [...document.querySelectorAll('#messages .msg.user')]
    .some((m) => m.textContent.includes(text)), TRANSCRIPT);
});

// What the widget meets in an engine built without these (WebKitGTK has neither): a plain failure, in the frame
// and to the page, never a silent avatar.
test('an engine without WebRTC or MediaRecorder gets a plain failure', async () => {
  const cases = [
    { missing: 'RTCPeerConnection', ready: false, message: 'This browser cannot show the avatar: it has no WebRTC (RTCPeerConnection).' },
    { missing: 'MediaRecorder', ready: true, message: 'This browser cannot record the microphone: it has no MediaRecorder.' },
  ];
  for (const c of cases) {
    const { page } = await open({ waitReady: false, missing: c.missing });
    if (c.ready) {
      await page.waitForFunction(() => avatarReady === true);
      await page.evaluate(() => document.getElementById('mic-btn').click());
      await page.waitForFunction(() => widgetVoiceActive === false);
    }
    await page.waitForFunction(() => document.getElementById('status-dot').className === 'error');
    const errors = (await events(page)).filter((e) => e.name === 'error').map((e) => e.message);
    assert.deepEqual(errors, [c.message]);
    if (!c.ready) {
      assert.equal(await widgetFrame(page).isVisible('#notice'), true);
      assert.equal(await widgetFrame(page).textContent('#notice'), c.message);
      assert.equal(await page.evaluate(() => avatarReady), false);
    }
  }
});
