// The settings store, the token store seam and the settings panel, in Chromium.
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

const ONBOARDED = { 'quelo-onboarded': '1' };
const DESKTOP_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36';

// Opens the page and waits until its start-up (token read included) has finished.
async function open(opts = {}) {
  const bridge = opts.bridge;
  const opened = await openPage(browser, server.url, {
    ...opts,
    initScript: bridge?.initScript,
    prepare: bridge?.prepare,
  });
  const consoleLines = [];
  opened.page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  await opened.page.evaluate(() => startUpDone);
  return { ...opened, consoleLines };
}

// Polls until `read()` deep-equals `expected` (bridge calls arrive asynchronously), then asserts it.
async function eventually(read, expected, message) {
  const deadline = Date.now() + 3000;
  while (Date.now() < deadline) {
    try { assert.deepEqual(read(), expected); return; } catch { await new Promise((r) => setTimeout(r, 25)); }
  }
  assert.deepEqual(read(), expected, message);
}

const storedRecord = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quelo-config')));
const allStorageText = (page) => page.evaluate(() => Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\n'));
const systemLines = (page) => page.$$eval('#messages .msg.system', (els) => els.map((e) => e.textContent));

// Opens the settings, sets the given fields (id suffix -> value) and presses Save.
async function saveInSettings(page, fields) {
  await page.click('#settings-btn');
  for (const [id, value] of Object.entries(fields)) {
    if (typeof value === 'boolean') await page.setChecked(`#cfg-${id}`, value);
    else await page.fill(`#cfg-${id}`, value);
  }
  await page.click('#settings-save');
}

// A token store that answers every call, kept in the test process so that it outlives page reloads.
function memoryTokenStore(initial = '') {
  const store = tokenStoreStandIn({ token: initial });
  return { store, bridge: store.bridge };
}

test('empty storage loads the defaults', async () => {
  const { context, page, errors } = await open({ userAgent: DESKTOP_UA });
  const config = await page.evaluate(() => ({ ...config }));
  assert.deepEqual(config, {
    avatar: '', openclaw: 'http://127.0.0.1:18789', token: '', displayName: '',
    alwaysOnTop: true, sessionKey: 'agent:main:main', ttsSpeed: 1.0,
  });
  assert.equal('volume' in config, false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('an Android user agent, in any letter case, selects the emulator address and zooms the page', async () => {
  const cases = [
    { ua: 'Mozilla/5.0 (Linux; Android 14; sdk_gphone64) AppleWebKit/537.36 Chrome/120 Mobile', android: true },
    { ua: 'Mozilla/5.0 (linux; android 14) AppleWebKit/537.36 Chrome/120 Mobile', android: true },
    { ua: DESKTOP_UA, android: false },
  ];
  for (const { ua, android } of cases) {
    const { context, page } = await open({ userAgent: ua, storage: ONBOARDED });
    const seen = await page.evaluate(() => ({
      defaultAddress: DEFAULT_OPENCLAW, openclaw: config.openclaw, zoom: document.body.style.zoom,
    }));
    const expected = android ? 'http://10.0.2.2:18789' : 'http://127.0.0.1:18789';
    assert.deepEqual(seen, { defaultAddress: expected, openclaw: expected, zoom: android ? '1.15' : '' }, ua);
    await context.close();
  }
});

test('a stored voice-page address loads as the bare avatar ID, and storage keeps it until the next save', async () => {
  const cases = [
    { stored: 'https://app.morvelan.com/a/abc1def2ghi/voice?t=1700000000000', loaded: 'abc1def2ghi' },
    { stored: '/a/xyz', loaded: 'xyz' },
    { stored: 'abc1def2ghi', loaded: 'abc1def2ghi' },
    { stored: 'https://example.com/a/', loaded: 'https://example.com/a/' },
  ];
  for (const { stored, loaded } of cases) {
    const record = JSON.stringify({ avatar: stored });
    const { context, page } = await open({ storage: { ...ONBOARDED, 'quelo-config': record } });
    assert.equal(await page.evaluate(() => config.avatar), loaded, stored);
    assert.equal(await page.evaluate(() => localStorage.getItem('quelo-config')), record, 'no write on load');
    await context.close();
  }
});

test('an address typed into the settings is saved as typed and shortened at the next load', async () => {
  const { context, page } = await open({ storage: ONBOARDED });
  const typed = 'https://app.morvelan.com/a/newid42/voice';
  await saveInSettings(page, { avatar: typed });
  assert.equal((await storedRecord(page)).avatar, typed);
  await page.reload();
  await page.evaluate(() => startUpDone);
  assert.equal(await page.evaluate(() => config.avatar), 'newid42');
  await context.close();
});

test('a record under "tarn-config" replaces "quelo-config" and is removed', async () => {
  const { context, page } = await open({
    storage: {
      ...ONBOARDED,
      'quelo-config': JSON.stringify({ avatar: 'current', displayName: 'Now' }),
      'tarn-config': JSON.stringify({ avatar: 'legacy', sessionKey: 'agent:old:main' }),
    },
  });
  const seen = await page.evaluate(() => ({
    avatar: config.avatar, displayName: config.displayName, sessionKey: config.sessionKey,
    legacy: localStorage.getItem('tarn-config'), stored: JSON.parse(localStorage.getItem('quelo-config')),
  }));
  assert.deepEqual(seen, {
    avatar: 'legacy', displayName: '', sessionKey: 'agent:old:main', legacy: null,
    stored: { avatar: 'legacy', sessionKey: 'agent:old:main' },
  });
  await context.close();
});

test('unreadable records fall back to the defaults and stay until the next save', async () => {
  for (const text of ['{not json', '[1,2]', 'null', '"text"']) {
    const { context, page, errors } = await open({ storage: { ...ONBOARDED, 'quelo-config': text } });
    const seen = await page.evaluate(() => ({ avatar: config.avatar, openclaw: config.openclaw, sessionKey: config.sessionKey }));
    assert.deepEqual(seen, { avatar: '', openclaw: 'http://127.0.0.1:18789', sessionKey: 'agent:main:main' }, text);
    assert.equal(await page.evaluate(() => localStorage.getItem('quelo-config')), text);
    assert.deepEqual(errors, []);
    await saveInSettings(page, { avatar: 'fresh' });
    assert.equal((await storedRecord(page)).avatar, 'fresh');
    await context.close();
  }
});

test('fields the page does not know survive a load and a save', async () => {
  const extra = { theme: { accent: 'teal' }, flags: [1, 2], volume: 35, ttsSpeed: 1.25 };
  const { context, page } = await open({ storage: { ...ONBOARDED, 'quelo-config': JSON.stringify({ avatar: 'a1', ...extra }) } });
  await saveInSettings(page, { 'display-name': 'Max' });
  const stored = await storedRecord(page);
  assert.deepEqual({ theme: stored.theme, flags: stored.flags, volume: stored.volume, ttsSpeed: stored.ttsSpeed }, extra);
  assert.equal(stored.displayName, 'Max');
  await context.close();
});

test('a token found in the stored record moves into the token store and out of web storage', async () => {
  const { store, bridge } = memoryTokenStore('');
  const record = { avatar: 'a1', token: 'secret-from-old-record', custom: 7 };
  const { context, page, consoleLines } = await open({ bridge, storage: { 'quelo-config': JSON.stringify(record) } });
  assert.equal(await page.evaluate(() => config.token), 'secret-from-old-record');
  assert.equal(store.token, 'secret-from-old-record');
  assert.deepEqual(await storedRecord(page), { avatar: 'a1', custom: 7 });
  // With a token the wizard is not offered.
  assert.equal(await page.$eval('#onboarding-overlay', (e) => e.classList.contains('open')), false);
  assert.doesNotMatch(await allStorageText(page), /secret-from-old-record/);
  assert.doesNotMatch(consoleLines.join('\n'), /secret-from-old-record/);
  await context.close();
});

test('an empty token in an old record does not wipe the stored token', async () => {
  const { store, bridge } = memoryTokenStore('kept-token');
  const { context, page } = await open({ bridge, storage: { 'quelo-config': JSON.stringify({ avatar: 'a1', token: '' }) } });
  assert.equal(await page.evaluate(() => config.token), 'kept-token');
  assert.equal(store.token, 'kept-token');
  assert.deepEqual(await storedRecord(page), { avatar: 'a1' });
  await context.close();
});

test('without the host the token of an old record is kept in memory only', async () => {
  const { context, page } = await open({ storage: { 'quelo-config': JSON.stringify({ token: 'browser-token' }) } });
  assert.equal(await page.evaluate(() => config.token), 'browser-token');
  assert.doesNotMatch(await allStorageText(page), /browser-token/);
  await context.close();
});

test('a token saved in the settings is in the token store, back after a restart, and never in web storage', async () => {
  const { store, bridge } = memoryTokenStore('');
  const { context, page, consoleLines } = await open({ bridge, storage: ONBOARDED });
  await saveInSettings(page, { token: '  tok-123  ' });
  await page.evaluate(() => tokenWrites);
  assert.equal(store.token, 'tok-123');
  assert.doesNotMatch(await allStorageText(page), /tok-123/);

  await page.reload();
  await page.evaluate(() => startUpDone);
  await page.click('#settings-btn');
  assert.equal(await page.inputValue('#cfg-token'), 'tok-123');
  assert.doesNotMatch(consoleLines.join('\n'), /tok-123/);

  // Saving other settings leaves the store alone; an empty token removes it.
  const writesBefore = bridge.calls.filter((c) => c.name === 'set_token').length;
  await page.fill('#cfg-display-name', 'Max');
  await page.click('#settings-save');
  await page.evaluate(() => { config.volume = 40; saveConfig(config); return tokenWrites; });
  assert.equal(bridge.calls.filter((c) => c.name === 'set_token').length, writesBefore);
  await saveInSettings(page, { token: '' });
  await page.evaluate(() => tokenWrites);
  assert.deepEqual(bridge.calls.filter((c) => c.name === 'set_token').at(-1).args, { token: '' });
  assert.equal(store.token, '');
  await context.close();
});

test('a save made while the token is still being read does not wipe the stored token', async () => {
  const store = { token: 'slow-token' };
  let release;
  const gate = new Promise((r) => { release = r; });
  const bridge = fakeHostBridge({
    get_token: async () => { await gate; return store.token; },
    set_token: async ({ token }) => { store.token = token; return ''; },
  });
  const opened = await openPage(browser, server.url, { storage: ONBOARDED, initScript: bridge.initScript, prepare: bridge.prepare });
  await opened.page.evaluate(() => { config.volume = 55; saveConfig(config); });
  release();
  await opened.page.evaluate(() => startUpDone);
  await opened.page.evaluate(() => tokenWrites);
  assert.equal(store.token, 'slow-token');
  assert.equal(await opened.page.evaluate(() => config.token), 'slow-token');
  assert.deepEqual(bridge.calls.filter((c) => c.name === 'set_token'), []);
  await opened.context.close();
});

test('an unreachable token store keeps the token in memory and says so once', async () => {
  const cases = [
    { name: 'read fails', getFails: true },
    { name: 'only writing fails', getFails: false },
  ];
  for (const { name, getFails } of cases) {
    const bridge = fakeHostBridge({
      get_token: async () => { if (getFails) throw 'Could not read the token: no session bus'; return ''; },
      set_token: async () => { throw 'Could not save the token: no session bus'; },
      setAlwaysOnTop: async () => undefined,
    });
    const { context, page, errors } = await open({ bridge, storage: ONBOARDED });
    await saveInSettings(page, { token: 'mem-only-token' });
    await page.evaluate(() => tokenWrites);
    await saveInSettings(page, { token: 'second-token' });
    await page.evaluate(() => tokenWrites);
    assert.equal(await page.evaluate(() => config.token), 'second-token', name);
    const lines = (await systemLines(page)).filter((t) => t.includes('token'));
    assert.equal(lines.length, 1, `${name}: ${JSON.stringify(await systemLines(page))}`);
    const cause = getFails ? 'Could not read the token: no session bus' : 'Could not save the token: no session bus';
    assert.equal(lines[0], `⚠ ${cause} (the gateway token cannot be saved; it is kept only until Quelo closes)`);
    assert.doesNotMatch(lines[0], /mem-only-token|second-token/);
    assert.doesNotMatch(await allStorageText(page), /mem-only-token|second-token/);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

// The first start of this version after one that kept the token in the record. The token leaves the record only
// once the store has confirmed it: a store that refuses it (locked keyring) or never answers (the unlock prompt
// still open when Quelo closes) must leave the token where the next start finds it, and the wizard away.
test('a token in an old record leaves the record only once the token store has confirmed it', async () => {
  const record = { avatar: 'a1', token: 'old-secret', custom: 7 };
  const cases = [
    { write: 'ok', recordAfterStart: { avatar: 'a1', custom: 7 }, notices: 0 },
    { write: 'fail', recordAfterStart: record, notices: 1 },
    { write: 'hold', recordAfterStart: record, notices: 0 },
  ];
  for (const { write, recordAfterStart, notices } of cases) {
    const store = tokenStoreStandIn({ write });
    const { context, page, errors } = await openPage(browser, server.url, {
      storage: { 'quelo-config': JSON.stringify(record) },
      initScript: store.bridge.initScript, prepare: store.bridge.prepare,
    });
    // Whatever the store does, this run has the token: no wizard, and the avatar loads without waiting.
    await page.waitForFunction(() => document.getElementById('avatar-frame').src.includes('/a/a1/voice'), null,
      { timeout: 5000 });
    await eventually(() => store.bridge.calls.filter((c) => c.name === 'set_token').map((c) => c.args),
      [{ token: 'old-secret' }], write);
    if (write !== 'hold') await page.evaluate(() => tokenWrites);
    assert.equal(await page.evaluate(() => config.token), 'old-secret', write);
    assert.equal(await page.$eval('#onboarding-overlay', (e) => e.classList.contains('open')), false, write);
    assert.deepEqual(await storedRecord(page), recordAfterStart, write);
    // A save meanwhile (the volume slider) keeps the record's token until the store has it.
    await page.evaluate(() => { config.volume = 40; saveConfig(config); });
    const saved = await storedRecord(page);
    assert.deepEqual([saved.token, saved.volume], [recordAfterStart.token, 40], write);
    const lines = (await systemLines(page)).filter((t) => t.includes('token'));
    assert.equal(lines.length, notices, `${write}: ${JSON.stringify(lines)}`);
    if (notices) assert.match(lines[0], /^⚠ Could not save the token: the unlock prompt was dismissed \(/);

    // The next start, with the keyring unlocked: the token moves then.
    store.write = 'ok';
    await page.reload();
    await page.evaluate(() => startUpDone);
    assert.equal(await page.evaluate(() => config.token), 'old-secret', write);
    assert.equal(store.token, 'old-secret', write);
    const moved = await storedRecord(page);
    assert.deepEqual([moved.token, moved.volume, moved.custom], [undefined, 40, 7], write);
    assert.equal(await page.$eval('#onboarding-overlay', (e) => e.classList.contains('open')), false, write);
    assert.deepEqual(errors, [], write);
    await context.close();
  }
});

test('a held token write moves the old record\'s token once it is answered, and later saves wait behind it', async () => {
  const store = tokenStoreStandIn({ write: 'hold' });
  const { context, page } = await openPage(browser, server.url, {
    storage: { 'quelo-config': JSON.stringify({ avatar: 'a1', token: 'old-secret' }) },
    initScript: store.bridge.initScript, prepare: store.bridge.prepare,
  });
  await eventually(() => store.bridge.calls.filter((c) => c.name === 'set_token').length, 1);
  await saveInSettings(page, { token: 'typed-while-prompted' });
  assert.equal((await storedRecord(page)).token, 'old-secret');
  assert.doesNotMatch(await allStorageText(page), /typed-while-prompted/, 'a new token never goes to web storage');
  store.write = 'ok';
  store.release();
  await page.evaluate(() => tokenWrites);
  assert.equal(store.token, 'typed-while-prompted');
  assert.deepEqual(await storedRecord(page), await page.evaluate(() => {
    const { token, ...rest } = config;
    return rest;
  }));
  await context.close();
});

// A failed call (a cancelled unlock prompt) must not turn the store off for the rest of the run: the next token
// the user saves is tried again, and the failure is told once.
test('after a failed token read or write, a token saved later still reaches the store', async () => {
  const cases = [
    { name: 'the read was cancelled', read: 'fail', saves: [['typed-token', 'ok']], cause: 'read' },
    { name: 'a write was cancelled', read: 'ok', saves: [['first-token', 'fail'], ['second-token', 'ok']], cause: 'save' },
  ];
  for (const { name, read, saves, cause } of cases) {
    const store = tokenStoreStandIn({ read });
    const { context, page, errors } = await open({ bridge: store.bridge, storage: ONBOARDED });
    for (const [token, write] of saves) {
      store.write = write;
      await saveInSettings(page, { token });
      await page.evaluate(() => tokenWrites);
      // Saves that leave the token as it is (the volume slider) ask the store nothing, so no prompt repeats.
      const writes = store.bridge.calls.filter((c) => c.name === 'set_token').length;
      await page.evaluate(() => { config.volume = 30; saveConfig(config); return tokenWrites; });
      assert.equal(store.bridge.calls.filter((c) => c.name === 'set_token').length, writes, name);
    }
    const last = saves.at(-1)[0];
    assert.deepEqual(store.bridge.calls.filter((c) => c.name === 'set_token').map((c) => c.args.token),
      saves.map(([token]) => token), name);
    assert.equal(store.token, last, name);
    const lines = (await systemLines(page)).filter((t) => t.includes('token'));
    assert.deepEqual(lines, [`⚠ Could not ${cause} the token: the unlock prompt was dismissed`
      + ' (the gateway token cannot be saved; it is kept only until Quelo closes)'], name);

    store.read = 'ok';
    await page.reload();
    await page.evaluate(() => startUpDone);
    assert.equal(await page.evaluate(() => config.token), last, name);
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

test('opening the settings fills them from the settings and closing discards edits', async () => {
  const record = { avatar: 'a1', displayName: 'Max', openclaw: '', sessionKey: '', alwaysOnTop: false };
  const { context, page } = await open({ storage: { ...ONBOARDED, 'quelo-config': JSON.stringify(record) } });
  const fieldValues = () => page.evaluate(() => ({
    displayName: document.getElementById('cfg-display-name').value,
    avatar: document.getElementById('cfg-avatar').value,
    openclaw: document.getElementById('cfg-openclaw').value,
    token: document.getElementById('cfg-token').value,
    sessionKey: document.getElementById('cfg-session-key').value,
    alwaysOnTop: document.getElementById('cfg-always-on-top').checked,
  }));
  const expected = {
    displayName: 'Max', avatar: 'a1', openclaw: 'http://127.0.0.1:18789', token: '',
    sessionKey: 'agent:main:main', alwaysOnTop: false,
  };
  const isOpen = () => page.$eval('#settings-overlay', (e) => e.classList.contains('open'));

  await page.click('#settings-btn');
  assert.deepEqual(await fieldValues(), expected);
  await page.fill('#cfg-avatar', 'typed-but-closed');
  await page.click('#settings-close');
  assert.equal(await isOpen(), false);

  await page.click('#settings-btn');
  assert.deepEqual(await fieldValues(), expected);
  await page.fill('#cfg-display-name', 'Other');
  await page.click('.settings-panel .settings-header h2');
  assert.equal(await isOpen(), true, 'a click inside the panel keeps it open');
  await page.mouse.click(180, 3); // the 8px margin around the panel is the overlay itself
  assert.equal(await isOpen(), false);

  await page.click('#settings-btn');
  assert.deepEqual(await fieldValues(), expected);
  assert.deepEqual(await storedRecord(page), record);
  await context.close();
});

test('a click on the title opens the settings just as the gear does', async () => {
  const { context, page } = await open({ storage: { ...ONBOARDED, 'quelo-config': JSON.stringify({ avatar: 'a1', displayName: 'Max' }) } });
  await page.evaluate(() => { document.getElementById('avatar-title').textContent = 'Max'; });
  const clicks = await page.evaluate(() => {
    window.__gearClicks = 0;
    window.__bubbled = 0;
    document.getElementById('settings-btn').addEventListener('click', () => { window.__gearClicks += 1; });
    document.getElementById('topbar').addEventListener('click', (e) => { if (e.target.id === 'avatar-title') window.__bubbled += 1; });
    return 0;
  });
  assert.equal(clicks, 0);
  await page.click('#avatar-title');
  assert.equal(await page.$eval('#settings-overlay', (e) => e.classList.contains('open')), true);
  assert.equal(await page.inputValue('#cfg-display-name'), 'Max');
  assert.deepEqual(await page.evaluate(() => [window.__gearClicks, window.__bubbled]), [1, 0]);
  await context.close();
});

test('Save trims the fields and falls back to the defaults for an empty address and session key', async () => {
  const { context, page } = await open({ storage: { ...ONBOARDED, 'quelo-config': JSON.stringify({ openclaw: 'http://gw:1', sessionKey: 'agent:x:y' }) } });
  await saveInSettings(page, {
    'display-name': '  Max  ', avatar: ' id-1 ', openclaw: '   ', 'session-key': '', token: ' t ',
  });
  const stored = await storedRecord(page);
  assert.deepEqual(
    { displayName: stored.displayName, avatar: stored.avatar, openclaw: stored.openclaw, sessionKey: stored.sessionKey },
    { displayName: 'Max', avatar: 'id-1', openclaw: 'http://127.0.0.1:18789', sessionKey: 'agent:main:main' },
  );
  assert.equal('token' in stored, false);
  assert.equal(await page.evaluate(() => config.token), 't');
  assert.equal(await page.$eval('#settings-overlay', (e) => e.classList.contains('open')), false);
  await context.close();
});

test('Save shows a display name in the title, the window title and the placeholder; an empty one changes nothing', async () => {
  const { context, page } = await open({ storage: ONBOARDED });
  const shown = () => page.evaluate(() => ({
    title: document.getElementById('avatar-title').textContent,
    doc: document.title,
    placeholder: document.getElementById('msg-input').placeholder,
  }));
  await saveInSettings(page, { 'display-name': 'Max' });
  assert.deepEqual(await shown(), { title: 'Max', doc: 'Max', placeholder: 'Talk to Max...' });
  await saveInSettings(page, { 'display-name': '' });
  assert.deepEqual(await shown(), { title: 'Max', doc: 'Max', placeholder: 'Talk to Max...' });
  assert.equal((await storedRecord(page)).displayName, '');
  await context.close();
});

test('a stored display name sets the placeholder at start', async () => {
  const { context, page } = await open({ storage: { ...ONBOARDED, 'quelo-config': JSON.stringify({ displayName: 'Ada' }) } });
  assert.equal(await page.getAttribute('#msg-input', 'placeholder'), 'Talk to Ada...');
  await context.close();
});

test('Save reloads the widget only when the avatar ID changed, and an empty ID loads nothing', async () => {
  const widgetLoads = [];
  const avatar = (route) => {
    const url = new URL(route.request().url());
    if (url.pathname.startsWith('/a/')) widgetLoads.push(url.pathname);
    return route.fulfill({ status: 404, body: '' });
  };
  const { context, page } = await open({ avatar, storage: { ...ONBOARDED, 'quelo-config': JSON.stringify({ avatar: 'first' }) } });
  await page.waitForFunction(() => document.getElementById('avatar-frame').src.includes('/a/first/'));
  const frameSrc = () => page.$eval('#avatar-frame', (f) => f.src);
  const atStart = await frameSrc();
  assert.deepEqual(widgetLoads, ['/a/first/voice']);

  await saveInSettings(page, { avatar: ' first ', 'display-name': 'Max' });
  assert.equal(await frameSrc(), atStart, 'an unchanged ID keeps the widget');

  await saveInSettings(page, { avatar: 'second' });
  await page.waitForFunction(() => document.getElementById('avatar-frame').src.includes('/a/second/voice?t='));
  const afterChange = await frameSrc();

  await saveInSettings(page, { avatar: '' });
  assert.equal((await storedRecord(page)).avatar, '');
  assert.equal(await frameSrc(), afterChange, 'an empty ID leaves the frame as it was');
  assert.deepEqual(widgetLoads, ['/a/first/voice', '/a/second/voice']);
  await context.close();
});

test('always on top: Save applies it through the bridge and a failure is logged while saving goes on', async () => {
  const bridge = fakeHostBridge({
    get_token: async () => '',
    set_token: async () => '',
    setAlwaysOnTop: async (flag) => { if (flag === false) throw 'window gone'; },
  });
  const { context, page, consoleLines, errors } = await open({ bridge, storage: ONBOARDED });
  assert.deepEqual(bridge.calls.filter((c) => c.name === 'setAlwaysOnTop'), [], 'no call at start for the default');
  await saveInSettings(page, { 'always-on-top': false, 'display-name': 'Max' });
  const alwaysOnTopCalls = () => bridge.calls.filter((c) => c.name === 'setAlwaysOnTop').map((c) => c.args);
  await eventually(alwaysOnTopCalls, [false]);
  const logged = () => consoleLines.some((l) => l.startsWith('error: [Quelo] setAlwaysOnTop error:') && l.includes('window gone'));
  await eventually(logged, true, consoleLines.join('\n'));
  assert.equal((await storedRecord(page)).alwaysOnTop, false);
  assert.equal(await page.$eval('#settings-overlay', (e) => e.classList.contains('open')), false);
  assert.equal(await page.textContent('#avatar-title'), 'Max');
  await saveInSettings(page, { 'always-on-top': true });
  await eventually(alwaysOnTopCalls, [false, true]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('at start a stored always-on-top of false is applied, true or none calls nothing', async () => {
  for (const [stored, expected] of [[false, [false]], [true, []], [undefined, []]]) {
    const bridge = fakeHostBridge({ get_token: async () => '', setAlwaysOnTop: async () => undefined });
    const record = stored === undefined ? {} : { alwaysOnTop: stored };
    const { context, page } = await open({ bridge, storage: { ...ONBOARDED, 'quelo-config': JSON.stringify(record) } });
    const calls = () => bridge.calls.filter((c) => c.name === 'setAlwaysOnTop').map((c) => c.args);
    if (expected.length) await eventually(calls, expected, String(stored));
    else await page.waitForTimeout(150);
    assert.deepEqual(calls(), expected, String(stored));
    await context.close();
  }
});

test('in a plain browser Save stores always-on-top without a bridge and without errors', async () => {
  const { context, page, errors } = await open({ storage: ONBOARDED });
  await saveInSettings(page, { 'always-on-top': false });
  assert.equal((await storedRecord(page)).alwaysOnTop, false);
  await page.click('#settings-btn');
  assert.deepEqual(await alwaysOnTopNote(page), { seen: false, describedBy: null }, 'no word of the desktop without a host');
  assert.deepEqual(errors, []);
  await context.close();
});

// What the settings show of the always-on-top note: whether it is seen, and what the switch is described by.
const alwaysOnTopNote = (page) => page.evaluate(() => {
  const note = document.getElementById('cfg-always-on-top-note');
  const describedBy = document.getElementById('cfg-always-on-top').getAttribute('aria-describedby');
  return { seen: note.checkVisibility(), describedBy: describedBy && document.getElementById(describedBy)?.textContent };
});
const NOT_ALLOWED_LINE = 'This desktop does not let apps stay on top of other windows.';

test('the settings say under the always-on-top switch when the desktop does not allow it, asked on each opening', async () => {
  const cases = [
    { what: 'allowed', answers: ['true'], seen: [false] },
    { what: 'not allowed, then a window manager that allows it', answers: ['false', 'true'], seen: [true, false] },
    { what: 'allowed, then not', answers: ['true', 'false'], seen: [false, true] },
    { what: 'a host that cannot answer leaves the panel as it was', answers: ['false', new Error('window gone')], seen: [true, true] },
  ];
  for (const { what, answers, seen } of cases) {
    const pending = [...answers];
    const bridge = fakeHostBridge({
      get_token: async () => '',
      setAlwaysOnTop: async () => undefined,
      'window.always_on_top_allowed': async () => {
        const answer = pending.shift();
        if (answer instanceof Error) throw answer.message;
        return answer;
      },
    });
    const { context, page, errors } = await open({ bridge, storage: ONBOARDED });
    const asked = () => bridge.calls.filter((c) => c.name === 'window.always_on_top_allowed').length;
    for (const [opening, expected] of seen.entries()) {
      await page.click('#settings-btn');
      await eventually(asked, opening + 1, what);
      const want = { seen: expected, describedBy: expected ? NOT_ALLOWED_LINE : null };
      const deadline = Date.now() + 3000;
      let got = await alwaysOnTopNote(page);
      while (Date.now() < deadline && JSON.stringify(got) !== JSON.stringify(want)) {
        await page.waitForTimeout(25);
        got = await alwaysOnTopNote(page);
      }
      await page.waitForTimeout(100);  // a late answer must not change it after all
      assert.deepEqual(await alwaysOnTopNote(page), want, `${what}, opening ${opening + 1}`);
      await page.click('#settings-close');
    }
    assert.deepEqual(errors, [], what);
    await context.close();
  }
});

test('where the desktop does not allow always-on-top, the switch still works and its choice is saved', async () => {
  const bridge = fakeHostBridge({
    get_token: async () => '',
    set_token: async () => '',
    setAlwaysOnTop: async () => undefined,
    'window.always_on_top_allowed': async () => 'false',
  });
  const { context, page, errors } = await open({ bridge, storage: ONBOARDED });
  await page.click('#settings-btn');
  await page.waitForSelector('#cfg-always-on-top-note', { state: 'visible' });
  assert.equal(await page.isEnabled('#cfg-always-on-top'), true);
  await page.setChecked('#cfg-always-on-top', false);
  await page.click('#settings-save');
  await eventually(() => bridge.calls.filter((c) => c.name === 'setAlwaysOnTop').map((c) => c.args), [false]);
  assert.equal((await storedRecord(page)).alwaysOnTop, false);
  assert.deepEqual(errors, []);
  await context.close();
});
