// The page's modules that do not touch the page, run in node without a browser: they must load where there is no
// document, and the reply reader must read an answer the same however the network cuts it into pieces.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const PURE_MODULES = {
  'sentence-cutter.js': ['splitSentences', 'createSentenceCutter'],
  'reply-reader.js': ['createReplyReader', 'readDataLine', 'replyFromAnswer', 'failureLine'],
  'gateway-request.js': ['gatewayRequest'],
  'markdown.js': ['cleanMarkdown', 'renderMd'],
  'widget-text.js': ['shortWidgetText'],
};

const load = (name) => import(new URL(`../../dist/modules/${name}`, import.meta.url));

test('the pure modules load without a page', async () => {
  assert.equal(typeof document, 'undefined');
  for (const [name, exported] of Object.entries(PURE_MODULES)) {
    const module = await load(name);
    for (const fn of exported) assert.equal(typeof module[fn], 'function', `${name} exports ${fn}`);
  }
});

const sse = (...deltas) => deltas.map((d) => `data: ${JSON.stringify({ choices: [{ delta: { content: d } }] })}\n\n`).join('')
  + 'data: [DONE]\n\n';

// Reads `answer` given as the pieces `cuts` make of it: { sentences, text } or { failure }.
function read(createReplyReader, answer, contentType, cuts) {
  const sentences = [];
  const reader = createReplyReader((s) => sentences.push(s));
  let from = 0;
  for (const at of [...cuts, answer.length]) {
    reader.push(answer.slice(from, at));
    from = at;
  }
  try {
    return { sentences, text: reader.finish(contentType) };
  } catch (e) {
    return { sentences, failure: `${e.constructor.name}: ${e.message}` };
  }
}

test('a streamed answer reads the same whole and cut at any one or two places', async () => {
  const { createReplyReader } = await load('reply-reader.js');
  const cases = [
    { name: 'deltas across sentences', contentType: 'text/event-stream', answer: sse('Hello the', 're. How are', ' you? Fine'),
      want: { sentences: ['Hello there.', 'How are you?', 'Fine'], text: 'Hello there. How are you? Fine' } },
    { name: 'CRLF lines, comments and unknown events', contentType: 'text/event-stream',
      answer: ': ping\r\n\r\nevent: x\r\n' + sse('One. Two.').replace(/\n/g, '\r\n'),
      want: { sentences: ['One.', 'Two.'], text: 'One. Two.' } },
    { name: 'an error reported mid-stream', contentType: 'text/event-stream',
      answer: sse('Said. Not').replace('data: [DONE]', 'data: {"error":{"message":"agent failed"}}'),
      want: { sentences: ['Said.'], failure: 'GatewayReplyError: agent failed' } },
    { name: 'one non-streaming answer', contentType: 'application/json; charset=utf-8',
      answer: JSON.stringify({ choices: [{ message: { content: 'Whole reply. Spoken too.' } }] }),
      want: { sentences: ['Whole reply.', 'Spoken too.'], text: 'Whole reply. Spoken too.' } },
    { name: 'a non-streaming answer without text', contentType: 'application/json',
      answer: JSON.stringify({ choices: [{ message: { content: '' } }] }),
      want: { sentences: [], failure: 'GatewayReplyError: OpenClaw sent no reply text' } },
  ];
  for (const { name, answer, contentType, want } of cases) {
    assert.deepEqual(read(createReplyReader, answer, contentType, []), want, `${name}, whole`);
    for (let a = 1; a < answer.length; a += 1) {
      assert.deepEqual(read(createReplyReader, answer, contentType, [a]), want, `${name}, cut at ${a}`);
      for (let b = a + 1; b < answer.length; b += 7) {
        assert.deepEqual(read(createReplyReader, answer, contentType, [a, b]), want, `${name}, cut at ${a} and ${b}`);
      }
    }
  }
});

test('a widget\'s text is cut to its limit, a character of two code units kept whole', async () => {
  const { shortWidgetText } = await load('widget-text.js');
  const cases = [
    { value: 'short', limit: 5, text: 'short' },
    { value: 'longer', limit: 5, text: 'longe…' },
    { value: 'abcd\u{1F600}z', limit: 5, text: 'abcd…' },
    { value: 'abc\u{1F600}z', limit: 5, text: 'abc\u{1F600}…' },
    { value: undefined, limit: 5, text: '' },
    { value: 1234567, limit: 5, text: '12345…' },
    { value: new Array(1e6).fill('x'), limit: 5, text: '[obje…' },
    { value: { toString: () => 'x'.repeat(1e6) }, limit: 20, text: '[object Object]' },
  ];
  for (const { value, limit, text } of cases) assert.equal(shortWidgetText(value, limit), text, String(text));
  assert.equal(shortWidgetText('y'.repeat(1e6)), 'y'.repeat(200) + '…');
});
