// Reading the gateway's answers: the reply text and the sentences of a streamed answer as its pieces arrive, the
// failures it reports, and the line a failed message leaves in the transcript. Plain functions of text; nothing here
// touches the page.
import { createSentenceCutter } from './sentence-cutter.js';

export const NO_REPLY_TEXT = 'OpenClaw sent no reply text';
export const SILENT_REPLY = /^[\s*_`"'.!]*(?:NO_REPLY|HEARTBEAT_OK)[\s*_`"'.!]*$/;
export const SILENT_REPLY_LINE = 'The agent did not reply.';
export const ENDPOINT_OFF_HINT = 'The gateway\'s chat endpoint is switched off. Turn on gateway.http.endpoints.chatCompletions.enabled: '
  + 'run "openclaw config set gateway.http.endpoints.chatCompletions.enabled true", then restart the gateway.';

// A failure the gateway reported in its answer: the agent run itself failed, so asking again would not help.
export class GatewayReplyError extends Error {}

export function errorText(error) {
  if (typeof error === 'string') return error;
  return (error && error.message) || 'Could not reach OpenClaw';
}

// The text of a system line for a failed message; a 404 is the gateway's chat endpoint switched off.
export function failureLine(error) {
  const text = errorText(error);
  return '⚠ ' + (/^HTTP 404\b/.test(text) ? text + ' — ' + ENDPOINT_OFF_HINT : text);
}

// The error object a gateway's answer or event reports, or null.
function reportedError(data) {
  const error = data && typeof data === 'object' ? data.error : null;
  return error && typeof error === 'object' ? error : null;
}

function gatewayReplyError(error) {
  return new GatewayReplyError(typeof error.message === 'string' && error.message ? error.message : JSON.stringify(error));
}

// What a data line carries: { delta } with a piece of reply text, { error } with a reported error, or null for a
// line to skip.
export function readDataLine(line) {
  if (!line.startsWith('data: ')) return null;
  const payload = line.slice(6).trim();
  if (payload === '[DONE]') return null;
  let event;
  try { event = JSON.parse(payload); } catch (_) { return null; }
  const error = reportedError(event);
  if (error) return { error };
  const choice = event && Array.isArray(event.choices) ? event.choices[0] : null;
  const content = choice && choice.delta ? choice.delta.content : null;
  return typeof content === 'string' && content !== '' ? { delta: content } : null;
}

// The reply text of a non-streaming answer.
export function replyFromAnswer(answer) {
  const data = JSON.parse(answer);
  const error = reportedError(data);
  if (error) throw gatewayReplyError(error);
  const choice = data && Array.isArray(data.choices) ? data.choices[0] : null;
  const content = choice && choice.message ? choice.message.content : null;
  if (typeof content !== 'string' || content === '') throw new Error(NO_REPLY_TEXT);
  return content;
}

export function isJsonContentType(contentType) {
  return String(contentType || '').split(';')[0].trim().toLowerCase() === 'application/json';
}

// Reads one streamed answer from its decoded pieces, wherever they come from: splits it into lines, takes the reply
// text from the data lines and cuts sentences off it for `onSentence` as they complete. A data line that reports
// an error ends the reading; `failure()` then holds the error.
export function createReplyReader(onSentence) {
  let fullText = '';
  let failure = null;
  // The unfinished line is kept as parts, so a long line costs its length once, not once per piece.
  let lineParts = [];
  // The whole answer, kept until a data line shows that it is no single JSON document.
  let bodyParts = [];
  const cutter = createSentenceCutter();
  const emit = (chunk) => {
    const sentence = chunk.trim();
    if (sentence) onSentence(sentence);
  };
  const onLine = (line) => {
    if (failure) return;
    const data = readDataLine(line);
    if (data === null) return;
    if (data.error) {
      failure = gatewayReplyError(data.error);
      return;
    }
    bodyParts = null;
    fullText += data.delta;
    cutter.push(data.delta).forEach(emit);
  };
  return {
    push(piece) {
      if (failure) return;
      if (bodyParts) bodyParts.push(piece);
      if (piece.indexOf('\n') === -1) {
        lineParts.push(piece);
        return;
      }
      const lines = piece.split('\n');
      lineParts.push(lines[0]);
      onLine(lineParts.join(''));
      for (let i = 1; i < lines.length - 1; i++) onLine(lines[i]);
      lineParts = [lines[lines.length - 1]];
    },
    failure: () => failure,
    // Called when the answer has ended: the rest is spoken and the reply returned. An answer of the type
    // "application/json" is one non-streaming answer, whose failure is final too.
    finish(contentType) {
      if (failure) throw failure;
      const body = bodyParts ? bodyParts.join('') : '';
      if (isJsonContentType(contentType) && body.trim() !== '') {
        try {
          fullText = replyFromAnswer(body);
        } catch (e) {
          throw e instanceof GatewayReplyError ? e : new GatewayReplyError(errorText(e));
        }
        cutter.push(fullText).forEach(emit);
      }
      emit(cutter.rest());
      return fullText;
    },
  };
}
