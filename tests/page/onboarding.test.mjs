// The first-run wizard and the start-up decision, in Chromium.
import './own-network.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, servePage, openPage, fakeHostBridge, tokenStoreStandIn } from './harness.mjs';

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

// Records every widget page the frame asks for, so a test sees whether the avatar was loaded.
function widgetRecorder() {
  const loads = [];
  const avatar = (route) => {
    const url = new URL(route.request().url());
    if (url.pathname.startsWith('/a/')) loads.push(url.pathname);
    return route.fulfill({ status: 404, body: '' });
  };
  return { loads, avatar };
}

async function open(opts = {}) {
  const bridge = opts.bridge;
  const widget = widgetRecorder();
  const opened = await openPage(browser, server.url, {
    avatar: widget.avatar, ...opts, initScript: bridge?.initScript, prepare: bridge?.prepare,
  });
  await opened.page.evaluate(() => startUpDone);
  return { ...opened, widgetLoads: widget.loads };
}

const wizardOpen = (page) => page.$eval('#onboarding-overlay', (e) => e.classList.contains('open'));
const storedRecord = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quelo-config')));
const wizardState = (page) => page.evaluate(() => ({
  steps: [...document.querySelectorAll('.onboarding-step')].filter((s) => s.classList.contains('active')).map((s) => s.dataset.step),
  dots: [...document.querySelectorAll('.onboarding-dots .dot')].map((d) => d.classList.contains('active')),
  visibleSteps: [...document.querySelectorAll('.onboarding-step')].filter((s) => s.offsetParent !== null).map((s) => s.dataset.step),
}));

test('the wizard is shown only on a first start', async () => {
  const cases = [
    { name: 'empty storage', storage: undefined, token: '', shown: true },
    { name: 'settings without a token', storage: { 'quelo-config': JSON.stringify({ avatar: 'a1' }) }, token: '', shown: true },
    { name: 'onboarded before', storage: { 'quelo-onboarded': '1' }, token: '', shown: false },
    { name: 'an empty onboarded entry', storage: { 'quelo-onboarded': '' }, token: '', shown: true },
    { name: 'a token in the store', storage: undefined, token: 'stored', shown: false },
    { name: 'a token in an old record', storage: { 'quelo-config': JSON.stringify({ token: 'old' }) }, token: '', shown: false },
  ];
  for (const { name, storage, token, shown } of cases) {
    const bridge = fakeHostBridge({ get_token: async () => token, set_token: async () => '' });
    const { context, page, widgetLoads, errors } = await open({ bridge, storage });
    assert.equal(await wizardOpen(page), shown, name);
    if (shown) {
      assert.deepEqual(widgetLoads, [], `${name}: the avatar waits for the wizard`);
      assert.equal(await page.$eval('#avatar-frame', (f) => f.getAttribute('src')), '', name);
    }
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

// Polls until `check()` holds, for what the page tells the test process asynchronously (bridge calls, requests).
async function until(check, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + check);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// While the token store has not answered (an unlock prompt is open), only the wizard decision waits for it: the
// page's listeners are in place and the avatar loads unless this may be a first start without a token.
test('a token read that has not been answered holds back only the wizard decision', async () => {
  const settings = { 'quelo-config': JSON.stringify({ avatar: 'a1' }) };
  const cases = [
    { name: 'onboarded before', storage: { ...settings, 'quelo-onboarded': '1' }, token: '', loadsAtOnce: true, wizard: false },
    { name: 'first start, a token in the store', storage: settings, token: 'stored', loadsAtOnce: false, wizard: false },
    { name: 'first start, an empty store', storage: settings, token: '', loadsAtOnce: false, wizard: true },
  ];
  for (const { name, storage, token, loadsAtOnce, wizard } of cases) {
    const store = tokenStoreStandIn({ token, read: 'hold' });
    const recorder = widgetRecorder();
    const { context, page, errors } = await openPage(browser, server.url, {
      storage, avatar: recorder.avatar, initScript: store.bridge.initScript, prepare: store.bridge.prepare,
    });
    await until(() => store.bridge.calls.some((c) => c.name === 'get_token'));
    const pending = await page.evaluate(() => {
      const cancelled = (target, name) => {
        const event = new (name === 'contextmenu' ? MouseEvent : Event)(name, { bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      document.dispatchEvent(new Event('thinking:start'));
      return {
        contextMenu: cancelled(document.getElementById('avatar-container'), 'contextmenu'),
        gesture: cancelled(document.body, 'gesturestart'),
        loader: document.getElementById('thinking-loader').classList.contains('active'),
        frame: document.getElementById('avatar-frame').getAttribute('src'),
        wizard: document.getElementById('onboarding-overlay').classList.contains('open'),
      };
    });
    assert.deepEqual(
      { ...pending, frame: pending.frame.includes('/a/a1/voice?t=') },
      { contextMenu: true, gesture: true, loader: true, frame: loadsAtOnce, wizard: false },
      name,
    );

    store.release();
    await page.evaluate(() => startUpDone);
    assert.equal(await wizardOpen(page), wizard, name);
    if (!wizard) await until(() => recorder.loads.length > 0);
    await page.waitForTimeout(150);
    assert.deepEqual(recorder.loads, wizard ? [] : ['/a/a1/voice'], `${name}: the widget loads once, or not at all`);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

test('the wizard opens on step 0 filled from the settings and lights its dots up to the current step', async () => {
  const { context, page } = await open({
    storage: { 'quelo-config': JSON.stringify({ avatar: 'pre-id', displayName: 'Pre', openclaw: '' }) },
  });
  assert.deepEqual(await wizardState(page), { steps: ['0'], dots: [true, false, false], visibleSteps: ['0'] });
  assert.equal(await page.inputValue('#ob-avatar'), 'pre-id');
  assert.equal(await page.inputValue('#ob-display-name'), 'Pre');
  await page.click('#ob-next-0');
  assert.deepEqual(await wizardState(page), { steps: ['1'], dots: [true, true, false], visibleSteps: ['1'] });
  assert.equal(await page.inputValue('#ob-openclaw'), 'http://127.0.0.1:18789', 'an empty address shows the default');
  assert.equal(await page.inputValue('#ob-token'), '');
  await page.click('#ob-next-1');
  assert.deepEqual(await wizardState(page), { steps: ['2'], dots: [true, true, true], visibleSteps: ['2'] });
  assert.equal(await page.isVisible('#ob-skip'), true, 'Skip is offered on every step');
  await context.close();
});

test('the whole wizard: fields taken at each Next, saved at step 1, avatar loaded on "Let\'s Go"', async () => {
  const store = { token: '' };
  const bridge = fakeHostBridge({
    get_token: async () => store.token,
    set_token: async ({ token }) => { store.token = token; return ''; },
  });
  const { context, page, widgetLoads } = await open({ bridge });
  await page.fill('#ob-avatar', '  first-id ');
  await page.fill('#ob-display-name', ' Max ');
  await page.click('#ob-next-0');
  assert.deepEqual(await page.evaluate(() => [config.avatar, config.displayName]), ['first-id', 'Max']);
  assert.equal(await page.evaluate(() => localStorage.getItem('quelo-config')), null, 'step 0 saves nothing');

  // Back keeps what was typed; Next takes the step-0 fields anew.
  await page.click('#ob-back-1');
  assert.deepEqual(await wizardState(page), { steps: ['0'], dots: [true, false, false], visibleSteps: ['0'] });
  assert.equal(await page.inputValue('#ob-avatar'), '  first-id ');
  await page.fill('#ob-avatar', 'second-id');
  await page.click('#ob-next-0');
  assert.equal(await page.evaluate(() => config.avatar), 'second-id');

  await page.fill('#ob-openclaw', '   ');
  await page.fill('#ob-token', ' wizard-token ');
  await page.click('#ob-next-1');
  await page.evaluate(() => tokenWrites);
  const stored = await storedRecord(page);
  assert.deepEqual(
    { avatar: stored.avatar, displayName: stored.displayName, openclaw: stored.openclaw, token: stored.token },
    { avatar: 'second-id', displayName: 'Max', openclaw: 'http://127.0.0.1:18789', token: undefined },
  );
  assert.equal(store.token, 'wizard-token');
  assert.equal(await page.evaluate(() => localStorage.getItem('quelo-onboarded')), null, 'not done before the last step');
  assert.deepEqual(widgetLoads, []);

  await page.click('#ob-finish');
  assert.equal(await wizardOpen(page), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('quelo-onboarded')), '1');
  await page.waitForFunction(() => document.getElementById('avatar-frame').src.includes('/a/second-id/voice?t='));
  // The wizard leaves the title and the placeholder to the widget's ready report.
  assert.equal(await page.textContent('#avatar-title'), '');
  assert.equal(await page.getAttribute('#msg-input', 'placeholder'), 'Talk to your avatar...');

  await page.reload();
  await page.evaluate(() => startUpDone);
  assert.equal(await wizardOpen(page), false, 'never offered again');
  await context.close();
});

test('Skip saves only what earlier steps took', async () => {
  const cases = [
    {
      name: 'on step 0 after typing an ID without Next',
      steps: async (page) => { await page.fill('#ob-avatar', 'typed-only'); },
      avatar: '', widget: [],
    },
    {
      name: 'on step 1 after Next on step 0',
      steps: async (page) => {
        await page.fill('#ob-avatar', 'taken-id');
        await page.click('#ob-next-0');
        await page.fill('#ob-openclaw', 'http://typed-not-taken:1');
      },
      avatar: 'taken-id', openclaw: 'http://127.0.0.1:18789', widget: ['/a/taken-id/voice'],
    },
  ];
  for (const { name, steps, avatar, openclaw, widget } of cases) {
    const { context, page, widgetLoads } = await open();
    await steps(page);
    await page.click('#ob-skip');
    assert.equal(await wizardOpen(page), false, name);
    assert.equal(await page.evaluate(() => localStorage.getItem('quelo-onboarded')), '1', name);
    const stored = await storedRecord(page);
    assert.equal(stored.avatar, avatar, name);
    if (openclaw) assert.equal(stored.openclaw, openclaw, name);
    if (widget.length) await page.waitForFunction(() => document.getElementById('avatar-frame').src !== '');
    else await page.waitForTimeout(200);
    assert.deepEqual(widgetLoads, widget, name);
    await context.close();
  }
});

test('without the host the wizard still completes and keeps the token in memory only', async () => {
  const { context, page, errors } = await open();
  await page.click('#ob-next-0');
  await page.fill('#ob-token', 'browser-only-token');
  await page.click('#ob-next-1');
  await page.click('#ob-finish');
  assert.equal(await page.evaluate(() => config.token), 'browser-only-token');
  const everything = await page.evaluate(() => Object.keys(localStorage).map((k) => localStorage.getItem(k)).join('\n'));
  assert.doesNotMatch(everything, /browser-only-token/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the wizard covers everything, the open settings included', async () => {
  const { context, page } = await open();
  await page.evaluate(() => document.getElementById('settings-overlay').classList.add('open'));
  const topmost = await page.evaluate(() => [[180, 20], [180, 320], [340, 620]]
    .map(([x, y]) => document.elementFromPoint(x, y).closest('#onboarding-overlay') !== null));
  assert.deepEqual(topmost, [true, true, true]);
  await context.close();
});
