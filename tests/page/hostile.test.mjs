// Hostile input on the page in Chromium, with the stand-in gateway and the stand-in widget: markup and script in
// every text the page shows never becomes markup or runs, and window messages from anyone but the widget's own
// frame on the widget's own origin change nothing.
import './own-network.mjs';
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { fakeHostBridge, AVATAR_PAGE_ORIGIN } from './harness.mjs';
import {
  standinsSuite, openConversation, widgetCommands, waitForCommands, playHost, widgetFrame,
} from '../fixtures/page-setup.mjs';


const suite = standinsSuite({
  service: { ttsProvider: 'elevenlabs', widget: { speakBaseMs: 10 } },
  gateway: { reply: 'Plain reply.', pieceSize: 7 },
});
const { contexts } = suite;
let browser, server, service, gateway;
before(async () => ({ browser, server, service, gateway } = await suite.ready));

// Each payload sets window.__pwned (in whichever document it runs) if it ever runs.
const PAYLOADS = [
  '<img src=x onerror="top.__pwned=\'img\'">',
  '<script>top.__pwned="script"</script>',
  '<svg onload="top.__pwned=\'svg\'"></svg>',
  '<iframe srcdoc="<script>top.__pwned=1</script>"></iframe>',
  '"><img src=x onerror=top.__pwned=2>',
  "'><details open ontoggle=top.__pwned=3>",
  '**<img src=x onerror=top.__pwned=4>** and *<b onclick=x>em</b>*',
  '`<img src=x onerror=top.__pwned=5>` and ```<script>top.__pwned=6</script>```',
  '- <img src=x onerror=top.__pwned=7>\n- second',
  '&lt;img src=x onerror=top.__pwned=8&gt; &amp;lt;',
  '<a href="javascript:top.__pwned=9">link</a> [x](javascript:top.__pwned=10)',
  '<style>*{display:none}</style><base href="https://evil.test/">',
];

// The elements the reply renderer and the bubble's own buttons may produce; anything else is injected markup.
const ALLOWED_TAGS = new Set(['DIV', 'P', 'BR', 'STRONG', 'EM', 'CODE', 'UL', 'LI', 'BUTTON', 'svg', 'path', 'rect']);

async function open(options = {}) {
  const opened = await openConversation(browser, server.url, { service, gateway, ...options });
  contexts.push(opened.context);
  opened.dialogs = [];
  opened.page.on('dialog', (d) => { opened.dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  return opened;
}

async function send(page, text) {
  await page.fill('#msg-input', text);
  await page.press('#msg-input', 'Enter');
}

// Everything injected markup could leave behind: the flag, foreign elements, event-handler attributes, frames.
async function inspect(page) {
  return page.evaluate((allowed) => {
    const foreign = [];
    for (const el of document.querySelectorAll('#messages *')) {
      if (!allowed.includes(el.tagName)) foreign.push(el.tagName);
      for (const attr of el.attributes) {
        if (/^on/i.test(attr.name) || /javascript:/i.test(attr.value)) foreign.push(`${el.tagName}[${attr.name}]`);
      }
    }
    return {
      pwned: window.__pwned ?? null,
      foreign,
      frames: document.querySelectorAll('iframe').length,
      base: document.querySelectorAll('base').length,
      styles: document.querySelectorAll('style').length,
    };
  }, [...ALLOWED_TAGS]);
}

async function assertInert(opened, label) {
  // Handlers of injected elements (an image's error, a frame's load) would run within a moment; poll a while.
  const until = Date.now() + 600;
  let seen;
  do {
    seen = await inspect(opened.page);
    if (seen.pwned !== null) break;
    await new Promise((r) => setTimeout(r, 50));
  } while (Date.now() < until);
  assert.deepEqual(seen, { pwned: null, foreign: [], frames: 1, base: 0, styles: 1 }, label);
  assert.deepEqual(opened.dialogs, [], label);
}

const bubbleTexts = (page, type) =>
  page.$$eval(`#messages .msg.${type}`, (els) => els.map((e) => e.cloneNode(true))
    .map((e) => { e.querySelector('.msg-actions')?.remove(); return e.textContent; }));

test('markup in user messages, streamed replies and fallback replies stays text', async () => {
  const opened = await open();
  const { page } = opened;
  for (const [i, payload] of PAYLOADS.entries()) {
    // Streamed reply, then the same payload as the fallback's reply after a refused stream.
    gateway.enqueue({ text: payload, pieceSize: 3 });
    await send(page, payload);
    await page.waitForFunction((n) => document.querySelectorAll('#messages .msg.agent').length >= n, 2 * i + 1);
    gateway.enqueue({ status: 502, body: '{"error":"bad gateway"}' }, { text: payload });
    await send(page, `fallback ${i}`);
    await page.waitForFunction((n) => document.querySelectorAll('#messages .msg.agent').length >= n, 2 * i + 2);
    await assertInert(opened, payload);
  }
  const users = await bubbleTexts(page, 'user');
  assert.deepEqual(users.filter((t, i) => i % 2 === 0), PAYLOADS, 'user bubbles show the typed text itself');
  // Payloads without markdown characters come back as their own text in the reply bubble.
  const agents = await bubbleTexts(page, 'agent');
  assert.equal(agents[0], PAYLOADS[0]);
  assert.equal(agents[1], PAYLOADS[0]);
  assert.equal(agents[2 * 9], PAYLOADS[9], 'an escaped entity is shown as typed, not decoded');
});

test('markup in a failed request\'s error becomes a plain system line', async () => {
  const host = playHost(fakeHostBridge);
  const opened = await open({ initScript: host.initScript, prepare: host.prepare });
  for (const [i, payload] of PAYLOADS.slice(0, 6).entries()) {
    gateway.enqueue({ status: 500, body: payload }, { status: 500, body: payload });
    await send(opened.page, `fails ${i}`);
    await opened.page.waitForFunction((n) => document.querySelectorAll('#messages .msg.system').length >= n, i + 1);
  }
  await assertInert(opened, 'system lines');
  const lines = await bubbleTexts(opened.page, 'system');
  assert.deepEqual(lines, PAYLOADS.slice(0, 6).map((p) => `⚠ HTTP 500: ${p}`));
  const childCount = await opened.page.$$eval('#messages .msg.system', (els) => els.map((e) => e.children.length));
  assert.deepEqual(childCount, [0, 0, 0, 0, 0, 0]);
});

test('markup as a display name, as the widget\'s avatar name and as a thumbnail stays text', async () => {
  for (const payload of PAYLOADS.slice(0, 6)) {
    // Stored display name.
    const named = await open({ config: { displayName: payload } });
    await assertInert(named, payload);
    assert.equal(await named.page.textContent('#avatar-title'), payload);
    assert.equal(await named.page.$eval('#avatar-title', (e) => e.children.length), 0);
    assert.equal(await named.page.title(), payload);
    assert.equal(await named.page.getAttribute('#msg-input', 'placeholder'), `Talk to ${payload}...`);
    await named.context.close();
  }
  // The avatar's own name and thumbnail from the widget's `ready`.
  service.set({ widget: { speakBaseMs: 10, avatar: PAYLOADS[0], thumbnail: 'javascript:top.__pwned="thumb"' } });
  try {
    const fromWidget = await open();
    await assertInert(fromWidget, 'widget name');
    assert.equal(await fromWidget.page.textContent('#avatar-title'), PAYLOADS[0]);
    assert.equal(await fromWidget.page.$eval('#avatar-title', (e) => e.children.length), 0);
    // The video toggle shows the thumbnail as an image address: a script address there does not run.
    await fromWidget.page.click('#video-toggle-btn').catch(() => {});
    await assertInert(fromWidget, 'thumbnail');
  } finally {
    service.set({ widget: { speakBaseMs: 10 } });
  }
});

test('markup and path tricks in avatar IDs stay on the avatar origin and never run', async () => {
  const ids = [
    '"><img src=x onerror=top.__pwned=1>',
    '<script>top.__pwned=2</script>',
    '../../../evil',
    '@evil.test',
    'x?y=1#frag',
    '%2e%2e%2fevil',
    'javascript:top.__pwned=3',
    '\\\\evil.test\\a',
  ];
  for (const id of ids) {
    const opened = await open({ config: { avatar: id }, waitReady: false });
    await opened.page.waitForFunction(() => document.getElementById('avatar-frame').src !== '');
    const src = await opened.page.$eval('#avatar-frame', (f) => f.src);
    assert.equal(new URL(src).origin, AVATAR_PAGE_ORIGIN, `${id} -> ${src}`);
    // The title is empty until the widget is ready; the gear button opens the settings instead.
    await opened.page.evaluate(() => document.getElementById('settings-btn').click());
    assert.equal(await opened.page.inputValue('#cfg-avatar'), id, 'the settings field shows the ID as stored');
    await assertInert(opened, id);
    await opened.context.close();
  }
});

// A document served on any origin the test routes: it posts every widget event the page knows to the window that
// opened or embeds it, then a marker the test waits for.
const HOSTILE_EVENTS = [
  { source: 'morvelan', event: 'transcript', text: 'hostile transcript' },
  { source: 'morvelan-voice', event: 'ready', avatar: 'Hijacked' },
  { source: 'morvelan', type: 'speakStart' },
  { source: 'morvelan', event: 'error', message: 'hostile' },
  { source: 'morvelan', event: 'stateChanged', state: 'SPEAKING' },
  { source: 'morvelan', event: 'state', provider: 'other' },
  { source: 'morvelan', event: 'speakEnd' },
];
const hostileDocument = (events) => `<!DOCTYPE html><script>
  const target = window.opener || window.parent;
  for (const e of ${JSON.stringify(events)}) target.postMessage(e, '*');
  target.postMessage({ hostileDone: true }, '*');
</script>`;

async function routeHostile(context, origins) {
  await context.route((url) => origins.includes(url.origin) && url.pathname === '/hostile.html',
    (route) => route.fulfill({ status: 200, contentType: 'text/html', body: hostileDocument(HOSTILE_EVENTS) }));
}

// Everything a widget event could change.
async function observable(opened) {
  const { page } = opened;
  return {
    dot: await page.evaluate(() => document.getElementById('status-dot').className),
    title: await page.title(),
    avatarTitle: await page.textContent('#avatar-title'),
    bubbles: await page.$$eval('#messages .msg', (els) => els.length),
    history: await page.evaluate(() => conversationHistory.length),
    provider: await page.evaluate(() => avatarTtsProvider),
    speedShown: await page.evaluate(() => getComputedStyle(document.getElementById('speed-btn')).display),
    posts: gateway.posts().length,
  };
}

async function countHostileDone(page) {
  return page.evaluate(() => window.__hostileDone || 0);
}

const SENDERS = [
  {
    name: 'the page\'s own window',
    attack: (page) => page.evaluate((events) => {
      for (const e of events) window.postMessage(e, '*');
      window.postMessage({ hostileDone: true }, '*');
    }, HOSTILE_EVENTS),
  },
  {
    name: 'a look-alike origin in the widget\'s frame',
    origins: ['https://app.morvelan.com.evil.test'],
    attack: (page) => page.evaluate(() => {
      document.getElementById('avatar-frame').src = 'https://app.morvelan.com.evil.test/hostile.html';
    }),
  },
  {
    name: 'plain http on the widget\'s host in the widget\'s frame',
    origins: ['http://app.morvelan.com'],
    attack: (page) => page.evaluate(() => {
      document.getElementById('avatar-frame').src = 'http://app.morvelan.com/hostile.html';
    }),
  },
  {
    name: 'another port on the widget\'s host in the widget\'s frame',
    origins: ['https://app.morvelan.com:8443'],
    attack: (page) => page.evaluate(() => {
      document.getElementById('avatar-frame').src = 'https://app.morvelan.com:8443/hostile.html';
    }),
  },
  {
    name: 'the "null" origin (a sandboxed widget frame)',
    origins: [AVATAR_PAGE_ORIGIN],
    attack: (page) => page.evaluate((origin) => {
      const frame = document.getElementById('avatar-frame');
      frame.setAttribute('sandbox', 'allow-scripts');
      frame.src = origin + '/hostile.html';
    }, AVATAR_PAGE_ORIGIN),
  },
  {
    name: 'the widget\'s origin in a second frame',
    origins: [AVATAR_PAGE_ORIGIN],
    attack: (page) => page.evaluate((origin) => {
      const extra = document.createElement('iframe');
      extra.src = origin + '/hostile.html';
      document.body.appendChild(extra);
    }, AVATAR_PAGE_ORIGIN),
    extraFrames: 1,
  },
  {
    name: 'the widget\'s origin in a popup',
    origins: [AVATAR_PAGE_ORIGIN],
    attack: (page) => page.evaluate((origin) => { window.open(origin + '/hostile.html', 'hostile'); }, AVATAR_PAGE_ORIGIN),
  },
  {
    name: 'the widget itself with unknown or missing sources',
    attack: (page) => page.frames().find((f) => f.url().startsWith(AVATAR_PAGE_ORIGIN + '/a/')).evaluate((events) => {
      const variants = [];
      for (const e of events) {
        for (const source of ['evil', 'Morvelan', 'morvelan ', 'MORVELAN-VOICE', '', null, undefined]) {
          const copy = { ...e, source };
          if (source === undefined) delete copy.source;
          variants.push(copy);
        }
        variants.push(JSON.stringify(e), [e], e.event || e.type);
      }
      for (const v of variants) window.parent.postMessage(v, '*');
      window.parent.postMessage({ hostileDone: true }, '*');
    }, HOSTILE_EVENTS),
  },
];

test('window messages from anyone but the widget\'s frame on the widget\'s origin change nothing', async () => {
  for (const sender of SENDERS) {
    const opened = await open({
      prepare: (context) => routeHostile(context, sender.origins || []),
      initScript: () => {
        window.addEventListener('message', (e) => {
          if (e.data && e.data.hostileDone) window.__hostileDone = (window.__hostileDone || 0) + 1;
        });
      },
    });
    const { page } = opened;
    // Let the widget's start-up commands (getState, resumeAudio) arrive before taking the baseline.
    await waitForCommands(page, (c) => c.type === 'resumeAudio');
    await page.waitForFunction(() => avatarTtsProvider === 'elevenlabs');
    const beforeCommands = await widgetCommands(page);
    const baseline = await observable(opened);
    await sender.attack(page);
    await page.waitForFunction(() => (window.__hostileDone || 0) >= 1, null, { timeout: 60000 });
    // The hostile events arrive before the marker; give anything they might have started a moment to show.
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await observable(opened), baseline, sender.name);
    if (!sender.origins || sender.extraFrames || sender.name.includes('popup')) {
      assert.deepEqual(await widgetCommands(page), beforeCommands, `${sender.name}: the widget was told nothing`);
    }
    await opened.context.close();
  }
});

test('the same events from the widget itself do take effect (the observation above can fail)', async () => {
  const opened = await open();
  const { page } = opened;
  await waitForCommands(page, (c) => c.type === 'resumeAudio');
  const baseline = await observable(opened);
  gateway.enqueue('Answer to the transcript.');
  await page.frames().find((f) => f.url().startsWith(AVATAR_PAGE_ORIGIN + '/a/')).evaluate((events) => {
    for (const e of events) window.parent.postMessage(e, '*');
  }, HOSTILE_EVENTS.slice(0, 2));
  await page.waitForFunction(() => document.querySelectorAll('#messages .msg.agent').length === 1);
  const after = await observable(opened);
  assert.notEqual(after.posts, baseline.posts);
  assert.equal(after.title, 'Hijacked');
});

test('huge texts from the widget are cut short before they are logged or shown', async () => {
  const { page } = await open();
  const logged = [];
  page.on('console', (message) => logged.push(message.text()));
  await waitForCommands(page, (c) => c.type === 'resumeAudio');
  const at = gateway.posts().length;
  gateway.enqueue('Heard you.');
  await widgetFrame(page).evaluate((size) => {
    const huge = (head) => head + 'x'.repeat(size);
    window.__emit({ event: 'error', message: huge('broken: ') });
    window.__emit({ event: 'ready', avatar: huge('Nova ') });
    window.__emit({ event: 'transcript', text: huge('Hello ') });
  }, 40_000_000);
  // Answered or failed: a message of 40 MB may never reach the gateway.
  await page.waitForFunction(() => document.querySelectorAll('#messages .msg.agent, #messages .msg.system').length === 1,
    null, { timeout: 60000 });
  const until = Date.now() + 10000;
  while (!logged.some((line) => line.startsWith('[Quelo] Widget error:')) && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 50));
  }

  // A line or a name: 200 characters and "…"; a spoken message: 10 000.
  const name = 'Nova ' + 'x'.repeat(195) + '…';
  const spoken = 'Hello ' + 'x'.repeat(9994) + '…';
  assert.deepEqual(logged.filter((line) => line.startsWith('[Quelo] Widget error:')),
    ['[Quelo] Widget error: broken: ' + 'x'.repeat(192) + '…']);
  assert.equal(await page.title(), name);
  assert.equal(await page.textContent('#avatar-title'), name);
  assert.equal(await page.getAttribute('#msg-input', 'placeholder'), `Talk to ${name}...`);
  assert.equal(await page.textContent('#messages .msg.user'), spoken);
  assert.equal(gateway.posts()[at].json.messages.at(-1).content, spoken);
});
