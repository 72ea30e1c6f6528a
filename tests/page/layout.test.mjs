// The page's structure, layouts and input policy, in Chromium.
import './own-network.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launchBrowser, servePage, openPage, PAGE_FILE } from './harness.mjs';

let browser;
let server;
before(async () => {
  browser = await launchBrowser();
  server = await servePage();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const ONBOARDED = { 'quelo-onboarded': '1' };

async function open(opts = {}) {
  const opened = await openPage(browser, server.url, { storage: ONBOARDED, ...opts });
  await opened.page.evaluate(() => startUpDone);
  return opened;
}

const box = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
});

// Adds bubbles straight into the transcript, so the layout is tested on its own.
const fillTranscript = (page, count) => page.evaluate((n) => {
  const messages = document.getElementById('messages');
  for (let i = 0; i < n; i += 1) {
    const bubble = document.createElement('div');
    bubble.className = `msg ${i % 2 ? 'agent' : 'user'}`;
    bubble.textContent = `Bubble number ${i} with a little text in it.`;
    messages.appendChild(bubble);
  }
}, count);

test('the markup carries no style attributes, no inline handlers and exactly one script', () => {
  const html = fs.readFileSync(PAGE_FILE, 'utf8');
  const markup = html.slice(html.indexOf('<body'), html.indexOf('<script'));
  assert.doesNotMatch(markup, /\sstyle\s*=/i);
  assert.doesNotMatch(markup, /\son[a-z]+\s*=/i);
  assert.equal(html.match(/<script\b/gi).length, 1);
  assert.equal(html.match(/<style\b[^>]*>/gi).join(), '<style nonce="__STYLE_NONCE__">');
  assert.doesNotMatch(html, /\ssrc\s*=\s*"(?:https?:)?\/\//i, 'no external resources');
  // Links only preload the page's own modules.
  for (const link of html.match(/<link\b[^>]*>/gi) || []) assert.match(link, /^<link rel="modulepreload" href="\/modules\/[\w-]+\.js">$/);
});

test('every external link opens outside the window at an https address', async () => {
  const { context, page } = await open();
  const links = await page.$$eval('a', (as) => as.map((a) => ({ target: a.target, href: a.href, rel: a.rel })));
  assert.ok(links.length >= 3);
  for (const link of links) {
    assert.equal(link.target, '_blank', link.href);
    assert.match(link.href, /^https:\/\//);
  }
  assert.deepEqual([...new Set(links.map((l) => l.href))].sort(), [
    'https://app.morvelan.com/dashboard', 'https://docs.openclaw.ai/gateway/configuration',
  ]);
  await context.close();
});

test('at 768px and wider the chat is a right-hand column; at 768px and narrower the settings fill the window', async () => {
  const cases = [
    { width: 767, columns: false, panelFills: true },
    { width: 768, columns: true, panelFills: true },
    { width: 769, columns: true, panelFills: false },
    { width: 1024, columns: true, panelFills: false },
  ];
  for (const { width, columns, panelFills } of cases) {
    const height = 700;
    const { context, page } = await open({ viewport: { width, height } });
    const chat = await box(page, '#chat-area');
    const avatar = await box(page, '#avatar-container');
    if (columns) {
      assert.ok(Math.abs(chat.width - width / 3) < 1.5, `${width}: chat width ${chat.width}`);
      assert.ok(Math.abs(chat.right - width) < 1 && Math.abs(chat.y - 40) < 1 && Math.abs(chat.bottom - height) < 1, `${width}`);
      assert.ok(Math.abs(avatar.width - (width * 2) / 3) < 1.5, `${width}: avatar width ${avatar.width}`);
      const topbar = await box(page, '#topbar');
      assert.equal(topbar.width, width, 'the top bar spans both columns');
    } else {
      assert.equal(chat.width, width, `${width}: chat spans the window`);
      assert.equal(avatar.width, width);
      assert.ok(chat.height <= height / 2);
    }
    await page.click('#settings-btn');
    const panel = await box(page, '.settings-panel');
    if (panelFills) {
      assert.deepEqual(panel, { x: 8, y: 8, width: width - 16, height: height - 16, right: width - 8, bottom: height - 8 }, `${width}`);
    } else {
      assert.equal(panel.width, 360, `${width}`);
      assert.ok(panel.height <= height * 0.8 + 0.5, `${width}`);
    }
    await context.close();
  }
});

test('the transcript never grows past 260px nor the chat area past half the window; old bubbles scroll away', async () => {
  for (const height of [640, 400]) {
    const { context, page } = await open({ viewport: { width: 360, height } });
    await fillTranscript(page, 30);
    const messages = await box(page, '#messages');
    const chat = await box(page, '#chat-area');
    assert.ok(messages.height <= 260, `${height}: transcript ${messages.height}`);
    assert.ok(chat.height <= height / 2 + 0.5, `${height}: chat area ${chat.height}`);
    assert.equal(chat.bottom, height);
    const scrollable = await page.$eval('#messages', (m) => m.scrollHeight > m.clientHeight && getComputedStyle(m).overflowY === 'auto');
    assert.equal(scrollable, true);
    await context.close();
  }
});

test('the speed and stop buttons take no room while hidden', async () => {
  const { context, page } = await open();
  const widthOf = (sel) => page.$eval(sel, (e) => e.getBoundingClientRect().width);
  assert.equal(await widthOf('#speed-btn'), 0);
  assert.equal(await widthOf('#stop-btn'), 0);
  const settings = await box(page, '#settings-btn');
  assert.equal(settings.right, 360 - 12, 'the gear sits at the right end');
  const form = await box(page, '#chat-form');
  const mic = await box(page, '#mic-btn');
  assert.ok(Math.abs(mic.right - (form.right - 5)) < 1, 'the mic button closes the input row');

  await page.evaluate(() => {
    document.getElementById('speed-btn').style.display = 'inline-flex';
    document.getElementById('stop-btn').classList.add('visible');
  });
  assert.ok(await widthOf('#speed-btn') > 30);
  assert.equal(await widthOf('#stop-btn'), 36);
  const micAfter = await box(page, '#mic-btn');
  assert.ok(micAfter.right < mic.right - 40, 'the stop button now takes its place in the row');
  await context.close();
});

test('a long display name is cut with an ellipsis and the buttons stay at the right end', async () => {
  const { context, page } = await open();
  await page.evaluate(() => {
    document.getElementById('avatar-title').textContent = 'A display name far too long to fit in the top bar of a small window';
    document.getElementById('chat-toggle-btn').style.display = 'inline-flex';
  });
  const title = await page.$eval('#avatar-title', (t) => ({
    overflowing: t.scrollWidth > t.clientWidth, ellipsis: getComputedStyle(t).textOverflow, right: t.getBoundingClientRect().right,
  }));
  assert.equal(title.overflowing, true);
  assert.equal(title.ellipsis, 'ellipsis');
  const gear = await box(page, '#settings-btn');
  const toggle = await box(page, '#chat-toggle-btn');
  assert.equal(gear.right, 348);
  assert.ok(title.right <= toggle.x + 0.5, 'the title ends before the first button');
  const topbar = await box(page, '#topbar');
  assert.ok(topbar.height < 40, `the bar stays one line high (${topbar.height})`);
  await context.close();
});

test('the stacking order puts the wizard over the settings over the popovers over the top bar over the chat', async () => {
  const { context, page } = await open();
  const z = await page.evaluate(() => Object.fromEntries([
    'avatar-container', 'video-off-overlay', 'chat-area', 'topbar', 'volume-backdrop', 'volume-popover',
    'thinking-loader', 'settings-overlay', 'onboarding-overlay',
  ].map((id) => [id, Number(getComputedStyle(document.getElementById(id)).zIndex)])));
  assert.deepEqual(z, {
    'avatar-container': 0, 'video-off-overlay': 1, 'chat-area': 10, topbar: 50, 'volume-backdrop': 199,
    'volume-popover': 200, 'thinking-loader': 999, 'settings-overlay': 9999, 'onboarding-overlay': 99999,
  });
  // An open popover is above the top bar where they overlap, and its backdrop catches clicks elsewhere.
  await page.click('#volume-btn');
  const hits = await page.evaluate(() => [[200, 60], [100, 400]].map(([x, y]) => document.elementFromPoint(x, y).closest('[id]').id));
  assert.deepEqual(hits, ['volume-popover', 'volume-backdrop']);
  await context.close();
});

test('the context menu opens only on bubbles and in the message box', async () => {
  const { context, page } = await open();
  await page.evaluate(() => {
    const messages = document.getElementById('messages');
    messages.innerHTML = '<div class="msg agent"><p>reply <strong id="deep">text</strong></p></div>'
      + '<div class="msg system" id="sys">⚠ failed</div><div class="msg typing" id="typing"><div class="typing-dots"><span></span></div></div>';
  });
  const cases = [
    ['#deep', true], ['#sys', true], ['#typing .typing-dots span', true], ['#msg-input', true],
    ['#avatar-container', false], ['#topbar', false], ['#avatar-title', false], ['#volume-popover', false],
    ['.settings-panel', false], ['#messages', false], ['#send-btn', false],
  ];
  const allowed = await page.evaluate((list) => list.map(([selector]) => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector(selector).dispatchEvent(event);
    return !event.defaultPrevented;
  }), cases);
  assert.deepEqual(allowed, cases.map(([, ok]) => ok));
  await context.close();
});

test('pinch and double-tap gestures are cancelled', async () => {
  const { context, page } = await open();
  const cancelled = await page.evaluate(() => ['gesturestart', 'gesturechange', 'gestureend'].map((name) => {
    const event = new Event(name, { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  }));
  assert.deepEqual(cancelled, [true, true, true]);
  await context.close();
});

test('text can be selected only in the inputs', async () => {
  const { context, page } = await open();
  const select = await page.evaluate(() => ['body', '#messages', '#msg-input', '#cfg-token', '#ob-avatar', '#avatar-title']
    .map((s) => getComputedStyle(document.querySelector(s)).userSelect));
  assert.deepEqual(select, ['none', 'none', 'text', 'text', 'text', 'none']);
  await context.close();
});

test('on a device without hover the Window section is hidden and the top bar keeps 8px at the top', async () => {
  const context = await browser.newContext({ viewport: { width: 360, height: 640 }, hasTouch: true, isMobile: true });
  await context.addInitScript(() => { if (!sessionStorage.getItem('s')) { localStorage.setItem('quelo-onboarded', '1'); sessionStorage.setItem('s', '1'); } });
  const page = await context.newPage();
  await page.goto(server.url);
  assert.equal(await page.evaluate(() => matchMedia('(hover: none)').matches), true);
  await page.evaluate(() => document.getElementById('settings-btn').click());
  assert.equal(await page.isVisible('#settings-window-section'), false);
  assert.equal(await page.$eval('#topbar', (t) => getComputedStyle(t).paddingTop), '8px');
  await context.close();

  const { context: desk, page: deskPage } = await open();
  await deskPage.click('#settings-btn');
  assert.equal(await deskPage.isVisible('#settings-window-section'), true);
  assert.equal(await deskPage.$eval('#topbar', (t) => getComputedStyle(t).paddingTop), '0px');
  await desk.close();
});

test('hover and focus looks: reply actions, video-off play button, avatar-ID tooltip, focused inputs', async () => {
  const { context, page } = await open();
  const indigo = 'rgba(99, 102, 241, 0.5)';
  // Reply actions below the bubble's lower right corner only while hovered.
  await page.evaluate(() => {
    document.getElementById('messages').innerHTML = '<div class="msg agent" id="reply">A reply'
      + '<div class="msg-actions"><button class="msg-action-btn">c</button></div></div>';
  });
  assert.equal(await page.isVisible('.msg-actions'), false);
  await page.hover('#reply');
  const reply = await box(page, '#reply');
  const actions = await box(page, '.msg-actions');
  assert.equal(await page.isVisible('.msg-actions'), true);
  assert.ok(Math.abs(actions.bottom - (reply.bottom + 12)) < 1 && Math.abs(actions.right - (reply.right - 8)) < 1);
  await page.mouse.move(180, 150);
  assert.equal(await page.isVisible('.msg-actions'), false);

  // The play button shows only over the round thumbnail.
  await page.evaluate(() => document.getElementById('video-off-overlay').classList.add('visible'));
  assert.equal(await page.isVisible('#video-off-play'), false);
  await page.hover('#video-off-thumb-wrap', { position: { x: 30, y: 90 } });
  assert.equal(await page.isVisible('#video-off-play'), true);
  await page.mouse.move(10, 300);
  assert.equal(await page.isVisible('#video-off-play'), false);
  await page.evaluate(() => document.getElementById('video-off-overlay').classList.remove('visible'));

  // A focused message box turns the row's border indigo.
  assert.notEqual(await page.$eval('#chat-form', (f) => getComputedStyle(f).borderColor), indigo);
  await page.focus('#msg-input');
  // The border colour changes over 0.2s.
  await page.waitForFunction((c) => getComputedStyle(document.getElementById('chat-form')).borderColor === c, indigo, { timeout: 60000 });

  // The tooltip sits above its icon, only while hovered, inside the panel, and takes no clicks.
  await page.click('#settings-btn');
  assert.equal(await page.isVisible('.tip-box'), false);
  await page.hover('.tip-icon');
  assert.equal(await page.isVisible('.tip-box'), true);
  const icon = await box(page, '.tip-icon');
  const tip = await box(page, '.tip-box');
  const body = await box(page, '.settings-body');
  assert.ok(Math.abs(tip.bottom + 6 - icon.y) < 1, 'six pixels above the icon');
  assert.ok(Math.abs(tip.x + tip.width / 2 - (icon.x + icon.width / 2)) < 1, 'centred on the icon');
  assert.ok(tip.y >= body.y && tip.x >= body.x && tip.right <= body.right, 'not cut off by the panel');
  assert.equal(await page.$eval('.tip-box', (t) => getComputedStyle(t).pointerEvents), 'none');

  await page.focus('#cfg-avatar');
  assert.equal(await page.$eval('#cfg-avatar', (i) => getComputedStyle(i).borderColor), indigo);
  await context.close();
});

// A reply bubble ends with its (hidden) action row, so "the last paragraph" must be found among the paragraphs,
// not among all of the bubble's children: otherwise every reply keeps 6px of empty space under its text.
test('a reply keeps 6px between its paragraphs and none under its last one', async () => {
  const { context, page } = await open();
  // below: from the last line of the reply's text to the bubble's lower edge, which is the bubble's own 6px
  // padding, plus the list's 4px margin where the reply ends with a list.
  const cases = [
    { reply: 'Just one line.', margins: ['0px'], below: 6 },
    { reply: 'First paragraph.\n\nSecond **one**.', margins: ['6px', '0px'], below: 6 },
    { reply: 'Three things:\n\n- a point\n- another', margins: ['6px'], below: 10 },
  ];
  for (const { reply, margins, below } of cases) {
    const seen = await page.evaluate((text) => {
      document.getElementById('messages').innerHTML = '';
      addMessage(text, 'agent');
      const bubble = document.querySelector('#messages .msg.agent');
      const content = document.createRange();
      content.setStart(bubble, 0);
      content.setEndBefore(bubble.querySelector('.msg-actions'));
      const textBottom = Math.max(...[...content.getClientRects()].filter((r) => r.height > 0).map((r) => r.bottom));
      return {
        margins: [...bubble.querySelectorAll('p')].filter((p) => p.textContent !== '')
          .map((p) => getComputedStyle(p).marginBottom),
        below: Math.round(bubble.getBoundingClientRect().bottom - textBottom),
      };
    }, reply);
    assert.deepEqual(seen, { margins, below }, JSON.stringify(reply));
  }
  await context.close();
});

test('the status dot shows each conversation state in its colour', async () => {
  const { context, page } = await open();
  const looks = await page.evaluate(() => ['', 'connected', 'speaking', 'thinking', 'error'].map((cls) => {
    const dot = document.getElementById('status-dot');
    dot.className = cls;
    dot.style.transition = 'none';
    const s = getComputedStyle(dot);
    return [s.backgroundColor, s.animationName, s.animationDuration];
  }));
  assert.deepEqual(looks, [
    ['rgb(85, 85, 85)', 'none', '0s'],
    ['rgb(74, 222, 128)', 'none', '0s'],
    ['rgb(99, 102, 241)', 'pulse', '1.2s'],
    ['rgb(234, 179, 8)', 'pulse', '0.8s'],
    ['rgb(248, 113, 113)', 'none', '0s'],
  ]);
  await context.close();
});
