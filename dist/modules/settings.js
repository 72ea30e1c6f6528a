// The settings: read from web storage at start, written back on every change. The gateway token is kept apart, in
// the host's secret store (token-sync.js); the settings hand it over when they are loaded and saved.
import { takeTokenFromOldRecord, tokenStillInOldRecord, syncToken } from './token-sync.js';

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

export function storageGet(key) {
  try { return localStorage.getItem(key); } catch (_) { return null; }
}

export function storageSet(key, value) {
  try { localStorage.setItem(key, value); } catch (e) { console.error('[Quelo] Could not write settings:', e); }
}

function parseStoredRecord(text) {
  if (text === null) return {};
  const record = JSON.parse(text);
  if (record === null || typeof record !== 'object' || Array.isArray(record)) throw new Error('not an object');
  return record;
}

// Once the token store has taken an old record's token, the stored record goes on without it.
function forgetTokenInStoredRecord() {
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
      token = found;
      takeTokenFromOldRecord(found, forgetTokenInStoredRecord);
    } else {
      // An empty old token must not wipe a token that is already in the store.
      storageSet(CONFIG_KEY, JSON.stringify(record));
    }
  }
  return { ...DEFAULTS, ...record, token };
}

export function saveConfig(cfg) {
  syncToken(cfg.token);
  const record = { ...cfg };
  delete record.token;
  const oldToken = tokenStillInOldRecord();
  if (oldToken !== null) record.token = oldToken;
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
