// The settings: read from web storage at start, written back on every change. The gateway token is kept apart,
// in the host's secret store.
export const isAndroidEmulator = /android/i.test(navigator.userAgent);
// The zoom goes first, before anything is read or laid out.
if (isAndroidEmulator) document.body.style.zoom = '1.15';

// 10.0.2.2 is how the Android emulator reaches its host machine's loopback.
export const DEFAULT_OPENCLAW = isAndroidEmulator ? 'http://10.0.2.2:18789' : 'http://127.0.0.1:18789';
export const DEFAULTS = {
  avatar: '',
  openclaw: DEFAULT_OPENCLAW,
  token: '',
  displayName: '',
  alwaysOnTop: true,
  sessionKey: 'agent:main:main',
};
const CONFIG_KEY = 'quelo-config';
export const ONBOARDED_KEY = 'quelo-onboarded';
export const LEGACY_CONFIG_KEY = 'tarn-config';

export function hostBridgePresent() {
  return typeof window.hostBridge === 'object' && window.hostBridge !== null;
}

export function storageGet(key) {
  try { return localStorage.getItem(key); } catch (_) { return null; }
}

export function storageSet(key, value) {
  try { localStorage.setItem(key, value); } catch (e) { console.error('[Quelo] Could not write settings:', e); }
}

// The gateway token lives in the host's secret store, never in web storage. In a plain browser there is no
// store and the token lives in memory until the page closes.
let tokenAsked = '';             // the token the store was last read as, or last asked to hold
let tokenKnown = false;          // false until the start-up has read the store or begun moving an old record's token
let tokenInOldRecord = null;     // a token still in the stored record, which keeps it until the store has taken it
export let tokenStoreFailureText = null;
let tokenStoreWarned = false;
// The chain of writes to the store; whoever needs them done waits for it.
export let tokenWrites = Promise.resolve();
// Where a failure of the store is said: the transcript, once the start-up has wired it.
let sayTokenStoreFailure = null;

export function sayTokenStoreFailuresWith(say) {
  sayTokenStoreFailure = say;
}

export function reportTokenStoreFailure(error) {
  if (tokenStoreFailureText === null) tokenStoreFailureText = String(error);
  // Said once per run; before the transcript exists the start-up says it instead.
  if (tokenStoreWarned || sayTokenStoreFailure === null) return;
  tokenStoreWarned = true;
  sayTokenStoreFailure('⚠ ' + tokenStoreFailureText
    + ' (the gateway token cannot be saved; it is kept only until Quelo closes)');
}
async function readStoredToken() {
  if (!hostBridgePresent()) return '';
  try {
    const token = await window.hostBridge.invoke('get_token', {});
    return typeof token === 'string' ? token : '';
  } catch (e) {
    reportTokenStoreFailure(e);
    return '';
  }
}

// Once the store holds a token written after the old record's, the record's copy has served its purpose.
function dropTokenFromOldRecord() {
  if (tokenInOldRecord === null) return;
  tokenInOldRecord = null;
  let record;
  try {
    record = parseStoredRecord(storageGet(CONFIG_KEY));
  } catch (_) {
    return;
  }
  if (!Object.prototype.hasOwnProperty.call(record, 'token')) return;
  delete record.token;
  storageSet(CONFIG_KEY, JSON.stringify(record));
}

// Writes are chained so that the store always ends up with the last token saved. Each one is tried, even after a
// failure (a cancelled unlock prompt), but only when the token has changed, so other saves ask the store nothing.
function writeStoredToken(token) {
  tokenAsked = token;
  tokenWrites = tokenWrites.then(async () => {
    if (hostBridgePresent()) {
      try {
        await window.hostBridge.invoke('set_token', { token });
      } catch (e) {
        reportTokenStoreFailure(e);
        return;
      }
    }
    dropTokenFromOldRecord();
  });
  return tokenWrites;
}

// Puts the token into config.token; the start-up's wizard decision waits for this, nothing else does.
export async function loadToken() {
  if (tokenInOldRecord !== null) {
    // The old record's token wins over the store's; later writes queue behind this one.
    const moved = writeStoredToken(tokenInOldRecord);
    tokenKnown = true;
    await moved;
    return;
  }
  const token = await readStoredToken();
  tokenAsked = token;
  // A token saved while the store was still being read wins over the stored one.
  if (!config.token) config.token = token;
  tokenKnown = true;
  if (config.token !== tokenAsked) await writeStoredToken(config.token);
}

function parseStoredRecord(text) {
  if (text === null) return {};
  const record = JSON.parse(text);
  if (record === null || typeof record !== 'object' || Array.isArray(record)) throw new Error('not an object');
  return record;
}

function loadConfig() {
  let record = {};
  try {
    const legacy = localStorage.getItem(LEGACY_CONFIG_KEY);
    if (legacy !== null) {
      if (legacy !== '') localStorage.setItem(CONFIG_KEY, legacy);
      localStorage.removeItem(LEGACY_CONFIG_KEY);
    }
    record = parseStoredRecord(localStorage.getItem(CONFIG_KEY));
    if (typeof record.avatar === 'string' && record.avatar.includes('/a/')) {
      const match = record.avatar.match(/\/a\/([^/]+)/);
      if (match) record.avatar = match[1];
    }
  } catch (_) {
    record = {};
  }

  let token = '';
  if (Object.prototype.hasOwnProperty.call(record, 'token')) {
    const found = record.token == null ? '' : String(record.token);
    delete record.token;
    if (found !== '') {
      // It stays in the stored record until the store has confirmed it (a locked keyring must not lose it).
      token = found;
      tokenInOldRecord = found;
    } else {
      // An empty old token must not wipe a token that is already in the store.
      storageSet(CONFIG_KEY, JSON.stringify(record));
    }
  }
  return { ...DEFAULTS, ...record, token };
}

export function saveConfig(cfg) {
  // Until the store has been read, writing would wipe a token this page has not seen yet.
  if (tokenKnown && cfg.token !== tokenAsked) writeStoredToken(typeof cfg.token === 'string' ? cfg.token : '');
  const record = { ...cfg };
  delete record.token;
  if (tokenInOldRecord !== null) record.token = tokenInOldRecord;
  storageSet(CONFIG_KEY, JSON.stringify(record));
}

// A stored value as a form field shows it.
export function textOf(value) {
  return value == null ? '' : String(value);
}

// A trailing "/" would double the slash before "/v1/..."; the form drops it when saving.
export function withoutTrailingSlash(address) {
  return address.replace(/\/+$/, '');
}

export const config = loadConfig();
if (config.ttsSpeed == null) config.ttsSpeed = 1.0;
if (typeof config.openclaw === 'string') config.openclaw = withoutTrailingSlash(config.openclaw);
