// A text the avatar widget sends is the widget's to choose, 40 MB of it included. Before one is logged or shown it
// is cut to a length a line can hold. A plain function; nothing here touches the page.

// A name or a line of the log.
export const WIDGET_LINE_LIMIT = 200;
// What the user said in voice mode: some ten minutes of speech.
export const WIDGET_SPEECH_LIMIT = 10000;

// `value` as text, at most `limit` UTF-16 code units followed by "…" when it was longer. A character made of two
// code units is kept whole or left out, never split.
export function shortWidgetText(value, limit = WIDGET_LINE_LIMIT) {
  const text = typeof value === 'string' ? value : plainText(value);
  if (text.length <= limit) return text;
  const end = isHighSurrogate(text.charCodeAt(limit - 1)) ? limit - 1 : limit;
  return text.slice(0, end) + '…';
}

// Anything but a text is named by its kind, never spelled out: an array of millions would be as long as a text.
function plainText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object' || typeof value === 'function') return Object.prototype.toString.call(value);
  return String(value);
}

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}
