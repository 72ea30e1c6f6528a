// What the avatar says: the queue of sentences of the reply being spoken, the one way an utterance reaches the
// widget, and the stop button, which offers "Interrupt" while the avatar speaks.
import { state } from './state.js';
import { postToWidget, widgetUsable, speakCommand } from './widget-link.js';
import { cleanMarkdown } from './markdown.js';
import { strokeIcon } from './icons.js';

let stopBtn = null;
const ICON_STOP = strokeIcon(16, '<path d="M18 6L6 18M6 6l12 12"/>', 2.5);
const ICON_PAUSE = '<svg width="16" height="16" viewBox="0 0 24 24" fill="currentColor" stroke="none"><rect x="6" y="5" width="4" height="14" rx="1.5"/><rect x="14" y="5" width="4" height="14" rx="1.5"/></svg>';

// Called once by the start-up with the stop button, which offers "Interrupt" while the avatar speaks.
export function setupSpeech(elements) {
  ({ stopBtn } = elements);
}

// How long an utterance cut off for another reply may take to report its end before the next one goes out anyway:
// a widget that never answers `stopSpeaking` must not keep the avatar silent for good.
const CUT_OFF_WAIT_MS = 2000;
// Counts the utterances sent, so that a wait for a cut-off one does not outlast it.
let utterancesSent = 0;

// The one way an utterance reaches the widget, always from the queue: a streamed sentence, the fallback's whole
// reply, a reply's Speak action. Nothing is said while the widget is not ready or the sound is muted.
function sendUtterance(speech) {
  if (!widgetUsable() || state.isMuted) return;
  utterancesSent += 1;
  postToWidget(speakCommand(speech));
}

// Drops the sentences still queued and forgets the one the widget was sent; the widget itself is told nothing.
export function stopSpeech() {
  state.speakQueue.length = 0;
  state.currentlySpeaking = false;
}

// The widget is told to stop the utterance it has; the next one goes out when it reports the end, so the two are
// never heard over each other.
function cutOffUtterance() {
  postToWidget({ type: 'stopSpeaking' });
  const cut = utterancesSent;
  setTimeout(() => {
    if (!state.currentlySpeaking || cut !== utterancesSent) return;
    state.currentlySpeaking = false;
    drainSpeakQueue();
  }, CUT_OFF_WAIT_MS);
}

// `reply` takes the avatar's voice: whatever an earlier reply still had queued is dropped, the rest of that reply
// is not spoken, and the utterance the widget is saying is cut off before the first of `reply`.
export function startSpeaking(reply) {
  const earlier = state.speakingReply;
  if (earlier && earlier !== reply) earlier.interrupted = true;
  state.speakingReply = reply;
  state.speakQueue.length = 0;
  if (state.currentlySpeaking) cutOffUtterance();
}

export function queueSpeak(text) {
  const speech = cleanMarkdown(text);
  if (!speech || state.isMuted) return;
  state.speakQueue.push(speech);
  drainSpeakQueue();
}

// A reply said as one utterance: the answer that came whole after a failed stream. Unlike a streamed sentence it
// does not wait for a widget that is not ready yet: it is said now or not at all.
export function speakWholeReply(text) {
  if (widgetUsable()) queueSpeak(text);
}

// A reply's Speak action: that reply takes the voice over from whatever the avatar is saying.
export function speakReplyAgain(text) {
  if (!widgetUsable() || state.isMuted) return;
  startSpeaking({ streaming: false, interrupted: false });
  queueSpeak(text);
  refreshStopButton();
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
