// The gateway token: kept by the host's secret store through the host bridge, never in web storage. In a plain
// browser there is no store and the token lives in memory until the page closes. The settings hand the token over
// when they are loaded and saved; this module keeps the store in step with it.
import { hostBridgePresent } from './host-bridge.js';

let tokenAsked = '';             // the token the store was last read as, or last asked to hold
let tokenKnown = false;          // false until the start-up has read the store or begun moving an old record's token
let tokenInOldRecord = null;     // a token still in the stored record, which keeps it until the store has taken it
let forgetTokenInOldRecord = () => {};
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

// A record stored by an earlier version holds the token itself. It stays there until the store has confirmed it
// (a locked keyring must not lose it); `forget` then takes it out of the stored record.
export function takeTokenFromOldRecord(token, forget) {
  tokenInOldRecord = token;
  forgetTokenInOldRecord = forget;
}

// The token the stored record must go on holding, or null.
export function tokenStillInOldRecord() {
  return tokenInOldRecord;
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
  forgetTokenInOldRecord();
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

// A save of the settings: the store is asked to hold `token` when it differs from what the store holds. Until the
// store has been read, writing would wipe a token this page has not seen yet.
export function syncToken(token) {
  if (tokenKnown && token !== tokenAsked) writeStoredToken(typeof token === 'string' ? token : '');
}

// Puts the token into config.token; the start-up's wizard decision waits for this, nothing else does.
export async function loadToken(config) {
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
