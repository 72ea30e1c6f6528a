// The conversation: each message the user sends waits its turn, is answered by the gateway (streamed by the page
// itself, or through the host when the gateway refuses the page), and its reply is spoken sentence by sentence as
// it arrives. When streaming fails, the page asks once more without streaming and speaks the whole reply at once.
import { state } from './state.js';
import { config } from './settings.js';
import { hostBridgePresent } from './host-bridge.js';
import { postToWidget, setStatusDot } from './widget-link.js';
import { gatewayRequest } from './gateway-request.js';
import {
  GatewayReplyError, createReplyReader, replyFromAnswer, failureLine, SILENT_REPLY, SILENT_REPLY_LINE,
} from './reply-reader.js';
import { queueSpeak, speakWholeReply, startSpeaking, refreshStopButton } from './speech.js';
import {
  addMessage, emptyInput, focusInput, showTypingIndicator, hideTypingIndicator, revealTranscriptForReply,
} from './transcript.js';

export function sendMessage(text) {
  if (typeof text !== 'string' || !text.trim()) return;
  // Sent before every message, not only the first: the widget's sound may have been suspended meanwhile.
  postToWidget({ type: 'resumeAudio' });
  addMessage(text, 'user');
  emptyInput();
  document.dispatchEvent(new Event('thinking:start'));
  state.messageQueue.push(text);
  processQueue();
}

async function processQueue() {
  if (state.processing || state.messageQueue.length === 0) return;
  state.processing = true;
  while (state.messageQueue.length > 0) {
    const text = state.messageQueue.shift();
    setStatusDot('thinking');
    showTypingIndicator();
    const thisReply = { streaming: true, interrupted: false };
    let firstSentence = true;
    const onSentence = (sentence) => {
      if (thisReply.interrupted) return;
      if (firstSentence) {
        // This reply's first sentence goes out at once.
        firstSentence = false;
        startSpeaking(thisReply);
        setStatusDot('speaking');
      }
      queueSpeak(sentence);
      refreshStopButton();
    };
    // The user's turn is part of the conversation from here on, whichever way the gateway is asked.
    state.conversationHistory.push({ role: 'user', content: text });
    let reply;
    let failure = null;
    try {
      reply = await callOpenClawStreaming(onSentence);
    } catch (streamError) {
      if (streamError instanceof GatewayReplyError) {
        failure = streamError;
      } else {
        console.warn('[Quelo] Streaming failed, falling back:', streamError);
        try {
          reply = await callOpenClaw();
          if (!thisReply.interrupted) {
            startSpeaking(thisReply);
            speakWholeReply(reply);
          }
        } catch (fallbackError) {
          failure = fallbackError;
        }
      }
    }
    thisReply.streaming = false;
    refreshStopButton();
    if (failure === null) {
      hideTypingIndicator();
      state.conversationHistory.push({ role: 'assistant', content: reply });
      if (SILENT_REPLY.test(reply)) addMessage(SILENT_REPLY_LINE, 'system');
      else addMessage(reply, 'agent');
      document.dispatchEvent(new Event('thinking:stop'));
      setStatusDot('connected');
      revealTranscriptForReply();
    } else {
      hideTypingIndicator();
      document.dispatchEvent(new Event('thinking:stop'));
      setStatusDot('error');
      addMessage(failureLine(failure), 'system');
      console.error('[Quelo] Error:', failure);
      setTimeout(() => setStatusDot(state.avatarReady ? 'connected' : ''), 3000);
    }
  }
  state.processing = false;
  focusInput();
}

function requestFor(stream) {
  return gatewayRequest({
    config, history: state.conversationHistory, keepsSession: state.gatewayKeepsSession, stream,
  });
}

function hostCanStream() {
  return hostBridgePresent() && typeof window.hostBridge.stream === 'function';
}

async function readResponse(res, replyReader) {
  if (!res.ok) throw new Error('HTTP ' + res.status);
  // A success without a body (204, 205) is an empty reply.
  if (res.body) {
    const decoder = new TextDecoder('utf-8');
    const body = res.body.getReader();
    for (;;) {
      let read;
      try {
        read = await body.read();
      } catch (e) {
        if (replyReader.failure()) break;
        throw e;
      }
      if (read.done) break;
      replyReader.push(decoder.decode(read.value, { stream: true }));
      if (replyReader.failure()) {
        body.cancel().catch(() => {});
        break;
      }
    }
    replyReader.push(decoder.decode());
  }
  return replyReader.finish(res.headers.get('content-type'));
}

async function callOpenClawStreaming(onSentence) {
  const request = requestFor(true);
  const replyReader = createReplyReader(onSentence);
  if (!state.gatewayRefusesPage) {
    let res = null;
    try {
      res = await fetch(request.url, { method: 'POST', headers: request.headers, body: request.body });
    } catch (error) {
      // A refused cross-origin request fails without a response; the host is not held to the page's origin.
      if (!hostCanStream()) throw error;
      state.gatewayRefusesPage = true;
      console.warn('[Quelo] The gateway refused the page\'s request, streaming through the host:', error);
    }
    if (res !== null) return readResponse(res, replyReader);
  }
  let contentType;
  try {
    contentType = await window.hostBridge.stream('http_stream', {
      url: request.url, headers: JSON.stringify(request.headers), body: request.body,
    }, (piece) => replyReader.push(piece));
  } catch (e) {
    if (replyReader.failure()) throw replyReader.failure();
    throw e;
  }
  return replyReader.finish(contentType);
}

async function callOpenClaw() {
  const request = requestFor(false);
  let answer;
  if (window.hostBridge) {
    answer = await window.hostBridge.invoke('http_post', {
      url: request.url, headers: JSON.stringify(request.headers), body: request.body,
    });
  } else {
    const res = await fetch(request.url, { method: 'POST', headers: request.headers, body: request.body });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    answer = await res.text();
  }
  return replyFromAnswer(answer);
}
