// The transcript (the conversation's bubbles, the typing indicator, the screen readers' announcer) and the input row.
import { state } from './state.js';
import { renderMd, cleanMarkdown } from './markdown.js';
import { speakReplyAgain } from './speech.js';

let messagesDiv = null;
let chatToggleBtn = null;
let chatForm = null;
let msgInput = null;
let announcer = null;

const ICON_COPY = '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"/></svg>';
const ICON_CHECK = '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="#4ade80" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"><path d="M20 6L9 17l-5-5"/></svg>';
const ICON_SPEAK = '<svg width="13" height="13" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M11 5L6 9H3v6h3l5 4z"/><path d="M15.5 8.5a5 5 0 0 1 0 7"/></svg>';

let typingBubble = null;

// Screen readers read each addition to the announcer once; only the newest line is kept in it.
function announce(text) {
  const line = document.createElement('div');
  line.textContent = text;
  announcer.replaceChildren(line);
}

function scrollTranscriptToEnd() {
  messagesDiv.scrollTop = messagesDiv.scrollHeight;
}

function copyReply(button, text) {
  Promise.resolve()
    .then(() => navigator.clipboard.writeText(text))
    .then(() => {
      button.innerHTML = ICON_CHECK;
      setTimeout(() => { button.innerHTML = ICON_COPY; }, 1500);
    }, () => {});
}

function messageActions(text) {
  const row = document.createElement('div');
  row.className = 'msg-actions';
  const copyBtn = document.createElement('button');
  copyBtn.type = 'button';
  copyBtn.className = 'msg-action-btn';
  copyBtn.title = 'Copy';
  copyBtn.innerHTML = ICON_COPY;
  copyBtn.addEventListener('click', () => copyReply(copyBtn, text));
  const speakBtn = document.createElement('button');
  speakBtn.type = 'button';
  speakBtn.className = 'msg-action-btn';
  speakBtn.title = 'Speak';
  speakBtn.innerHTML = ICON_SPEAK;
  speakBtn.addEventListener('click', () => speakReplyAgain(text));
  row.append(copyBtn, speakBtn);
  return row;
}

export function addMessage(text, type = 'agent') {
  const bubble = document.createElement('div');
  bubble.className = 'msg ' + type;
  if (type === 'agent') {
    bubble.innerHTML = renderMd(text);
    bubble.appendChild(messageActions(text));
  } else {
    bubble.textContent = text;
  }
  messagesDiv.appendChild(bubble);
  if (typingBubble && typingBubble.parentNode === messagesDiv) messagesDiv.appendChild(typingBubble);
  scrollTranscriptToEnd();
  chatToggleBtn.style.display = 'inline-flex';
  // The user's own lines are not read back to them.
  if (type === 'agent') announce(cleanMarkdown(text));
  else if (type === 'system') announce(text);
}

export function showTypingIndicator() {
  if (typingBubble) return;
  typingBubble = document.createElement('div');
  typingBubble.className = 'msg typing';
  typingBubble.setAttribute('aria-hidden', 'true');  // the status dot says "Thinking" in words
  const dots = document.createElement('div');
  dots.className = 'typing-dots';
  dots.append(document.createElement('span'), document.createElement('span'), document.createElement('span'));
  typingBubble.appendChild(dots);
  messagesDiv.appendChild(typingBubble);
  scrollTranscriptToEnd();
}

export function hideTypingIndicator() {
  if (!typingBubble) return;
  typingBubble.remove();
  typingBubble = null;
}

// A new reply shows a hidden transcript again, unless the user is talking in voice mode.
export function revealTranscriptForReply() {
  if (!state.widgetVoiceActive && messagesDiv.classList.contains('hidden')) {
    messagesDiv.classList.remove('hidden');
    chatToggleBtn.classList.add('active');
    chatToggleBtn.setAttribute('aria-pressed', 'true');
  }
}

export function emptyInput() {
  msgInput.value = '';
}

export function focusInput() {
  msgInput.focus();
}

function growInput() {
  msgInput.style.height = 'auto';
  msgInput.style.height = Math.min(msgInput.scrollHeight, 80) + 'px';
}

// Called once by the start-up with the transcript's and the input row's elements; `send` takes what the user typed.
export function setupTranscriptAndInput(elements, send) {
  ({ messages: messagesDiv, chatToggleBtn, chatForm, msgInput, announcer } = elements);
  chatToggleBtn.classList.add('active');
  chatToggleBtn.addEventListener('click', (event) => {
    event.stopPropagation();
    messagesDiv.classList.toggle('hidden');
    chatToggleBtn.classList.toggle('active');
    chatToggleBtn.setAttribute('aria-pressed', String(!messagesDiv.classList.contains('hidden')));
  });

  msgInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      chatForm.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    }
  });

  chatForm.addEventListener('submit', (event) => {
    event.preventDefault();
    const text = msgInput.value.trim();
    if (!text) return;
    msgInput.value = '';
    msgInput.style.height = 'auto';
    send(text);
  });

  msgInput.addEventListener('input', growInput);
}
