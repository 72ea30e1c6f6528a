// The avatar widget in its frame: loading it, sending it commands, and the status dot that shows how it is.
import { AVATAR_PAGE_ORIGIN, AVATAR_API_ORIGIN } from './origins.js';
import { config } from './settings.js';
import { state } from './state.js';

let frame = null;
let statusDot = null;
let speedBtn = null;

// Called once by the start-up, before anything else of the widget's.
export function setupWidgetLink(elements) {
  ({ frame, statusDot, speedBtn } = elements);
}

// True for the window of the widget's own frame; a frame with no window yet has none.
export function isWidgetWindow(source) {
  return Boolean(frame.contentWindow) && source === frame.contentWindow;
}

// The dot's class attribute is replaced whole, so reading it back gives the one current state.
const STATUS_DOT_WORDS = { connected: 'Connected', speaking: 'Speaking', thinking: 'Thinking', error: 'Error' };
export function setStatusDot(look) {
  statusDot.className = look || '';
  statusDot.setAttribute('aria-label', STATUS_DOT_WORDS[look] || 'Not connected');
}

export function statusDotState() {
  return statusDot.className;
}

function getAvatarUrl(id) {
  return AVATAR_PAGE_ORIGIN + '/a/' + id + '/voice?t=' + Date.now();
}

// Commands go only to the widget's own origin: if the frame shows anything else, the browser drops them.
export function postToWidget(command) {
  const target = frame.contentWindow;
  if (!target) return false;
  target.postMessage(command, AVATAR_PAGE_ORIGIN);
  return true;
}

export function widgetUsable() {
  return state.avatarReady && Boolean(frame.contentWindow);
}

// Every `speak` goes through here: cleaned text, the speed only where the provider takes one.
export function speakCommand(text) {
  const command = { type: 'speak', text };
  if (state.avatarTtsProvider === 'elevenlabs' && config.ttsSpeed !== 1.0) command.speed = config.ttsSpeed;
  return command;
}

export function initAvatar() {
  if (!config.avatar) return;
  frame.src = getAvatarUrl(config.avatar);
  setStatusDot('');
  fetchAvatarSettings(config.avatar);
}

export async function fetchAvatarSettings(shortId) {
  try {
    const res = await fetch(AVATAR_API_ORIGIN + '/v1/consumer/avatars/' + shortId + '/public', { credentials: 'omit' });
    if (!res.ok) return;
    const body = await res.json();
    const nested = body && typeof body.data === 'object' && body.data !== null ? body.data.ttsProvider : undefined;
    const provider = nested || (body && body.ttsProvider) || '';
    showSpeedIfSupported(typeof provider === 'string' ? provider : '');
  } catch (e) {
    console.error('[Quelo] Could not fetch avatar settings:', e);
  }
}

export function showSpeedIfSupported(provider) {
  state.avatarTtsProvider = provider || '';
  speedBtn.style.display = state.avatarTtsProvider === 'elevenlabs' ? 'inline-flex' : 'none';
}
