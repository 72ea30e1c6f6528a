// What the avatar widget tells the page: that it is ready, what the user said in voice mode, when it starts and
// ends speaking, its voice state, its errors. Only messages from the widget's own frame and origin count.
import { AVATAR_PAGE_ORIGIN } from './origins.js';
import { state } from './state.js';
import { config } from './settings.js';
import { isWidgetWindow, postToWidget, setStatusDot, showSpeedIfSupported } from './widget-link.js';
import { drainSpeakQueue, refreshStopButton } from './speech.js';
import { applyVoiceState } from './voice-controls.js';
import { showAvatarName } from './avatar-name.js';
import { sendMessage } from './conversation.js';
import { shortWidgetText, WIDGET_SPEECH_LIMIT } from './widget-text.js';

const WIDGET_SOURCES = ['morvelan-voice', 'morvelan'];

function onWidgetReady(data) {
  state.avatarReady = true;
  setStatusDot('connected');
  if (data.thumbnail) state.avatarThumbnail = String(data.thumbnail);
  const name = config.displayName || (data.avatar ? shortWidgetText(data.avatar) : '');
  showAvatarName(name);
  setTimeout(() => {
    postToWidget({ type: 'getState' });
    postToWidget({ type: 'resumeAudio' });
  }, 500);
  if (config.volume != null && config.volume < 100) {
    // The widget's renderer needs a moment before it takes a volume; the value is read when the timer fires.
    setTimeout(() => {
      const volume = config.volume == null ? 100 : config.volume;
      postToWidget({ type: 'setVolume', volume: volume / 100 });
    }, 2000);
  }
}

function handleWidgetEvent(name, data) {
  switch (name) {
    case 'ready':
      onWidgetReady(data);
      break;
    case 'transcript':
      if (data.text) {
        setStatusDot('thinking');
        sendMessage(shortWidgetText(data.text, WIDGET_SPEECH_LIMIT));
      }
      break;
    case 'speakStart':
      setStatusDot('speaking');
      state.widgetSpeaking = true;
      refreshStopButton();
      break;
    case 'speakEnd':
      setStatusDot('connected');
      state.widgetSpeaking = false;
      state.currentlySpeaking = false;
      drainSpeakQueue();
      refreshStopButton();
      break;
    case 'stateChanged':
      applyVoiceState(data.state);
      break;
    case 'state':
    case 'ttsConfigChanged':
      if (data.provider && typeof data.provider === 'string') showSpeedIfSupported(data.provider);
      break;
    case 'error':
      console.error('[Quelo] Widget error:', shortWidgetText(data.message));
      setStatusDot('error');
      setTimeout(() => setStatusDot(state.avatarReady ? 'connected' : ''), 3000);
      break;
    default:
      break;
  }
}

// Called once by the start-up, before anything loads the widget.
export function listenToWidget() {
  window.addEventListener('message', (event) => {
    if (!isWidgetWindow(event.source) || event.origin !== AVATAR_PAGE_ORIGIN) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || !WIDGET_SOURCES.includes(data.source)) return;
    handleWidgetEvent(data.event || data.type, data);
  });
}
