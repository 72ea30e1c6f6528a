// What the avatar says: the queue of sentences of the reply being spoken, the one way an utterance reaches the
// widget, and the stop button, which offers "Interrupt" while the avatar speaks.
import { state } from './state.js';
import { postToWidget, widgetUsable, speakCommand } from './widget-link.js';
import { cleanMarkdown } from './markdown.js';
import { strokeIcon } from './icons.js';

const stopBtn = document.getElementById('stop-btn');
const ICON_STOP = strokeIcon(16, '<path d="M18 6L6 18M6 6l12 12"/>', 2.5);
const ICON_PAUSE = '<svg width="16" height="16" viewBox="0 0 24 24" fill="currentColor" stroke="none"><rect x="6" y="5" width="4" height="14" rx="1.5"/><rect x="14" y="5" width="4" height="14" rx="1.5"/></svg>';

// The one way an utterance reaches the widget: a queued sentence, the fallback's whole reply, a reply's Speak
// action. Nothing is said while the widget is not ready or the sound is muted.
export function sendUtterance(speech) {
  if (!widgetUsable() || state.isMuted) return;
  postToWidget(speakCommand(speech));
}

// Drops the sentences still queued and forgets the one the widget was sent; the widget itself is told nothing.
export function stopSpeech() {
  state.speakQueue.length = 0;
  state.currentlySpeaking = false;
}

// `reply` starts to be spoken: whatever an earlier reply still had queued is dropped.
export function startSpeaking(reply) {
  stopSpeech();
  state.speakingReply = reply;
}

export function queueSpeak(text) {
  const speech = cleanMarkdown(text);
  if (!speech || state.isMuted) return;
  state.speakQueue.push(speech);
  drainSpeakQueue();
}

// Sends the next queued sentence once the widget has finished the one before.
export function drainSpeakQueue() {
  if (state.currentlySpeaking || state.speakQueue.length === 0) return;
  if (!widgetUsable()) return;
  if (state.isMuted) {
    state.speakQueue.length = 0;
    return;
  }
  state.currentlySpeaking = true;
  sendUtterance(state.speakQueue.shift());
}

export function updateStopButton(speaking) {
  stopBtn.innerHTML = speaking ? ICON_PAUSE : ICON_STOP;
  stopBtn.title = speaking ? 'Interrupt' : 'Stop';
}

// The avatar speaks from a reply's first sentence until its last has been spoken, the pauses between sentences
// included, and while it speaks anything else (a reply's Speak action, the fallback's utterance).
export function avatarSpeaks() {
  if (!widgetUsable()) return false;
  const reply = state.speakingReply;
  const replyGoesOn = reply !== null && reply.streaming && !reply.interrupted && !state.isMuted;
  return state.widgetSpeaking || state.currentlySpeaking || state.speakQueue.length > 0 || replyGoesOn;
}

// The button offers "Interrupt" whenever the avatar speaks, in voice mode or not; in voice mode otherwise "Stop".
export function refreshStopButton() {
  const speaking = avatarSpeaks();
  updateStopButton(speaking);
  stopBtn.classList.toggle('visible', state.widgetVoiceActive || speaking);
}

// Ends the speech and the rest of the reply being spoken; voice mode stays as it is.
export function interruptSpeech() {
  stopSpeech();
  if (state.speakingReply) state.speakingReply.interrupted = true;
  state.widgetSpeaking = false;
  postToWidget({ type: 'stopSpeaking' });
  refreshStopButton();
}
