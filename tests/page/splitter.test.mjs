// The streaming sentence cutter against a direct transcription of the splitting rules: after every delta,
// re-split the unspoken tail with splitSentences and pass on every chunk but the last.
import './own-network.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, servePage, openPage } from './harness.mjs';

let browser;
let server;
let page;
let context;

before(async () => {
  browser = await launchBrowser();
  server = await servePage();
  ({ page, context } = await openPage(browser, server.url));
});

after(async () => {
  await context?.close();
  await browser?.close();
  await server?.close();
});

// Runs in the page: both ways of cutting one reply delivered in the given pieces.
function cutBothWays(pieces) {
  const direct = [];
  let fullText = '';
  let spokenUpTo = 0;
  for (const piece of pieces) {
    fullText += piece;
    const chunks = splitSentences(fullText.slice(spokenUpTo));
    if (chunks.length >= 2) {
      for (const chunk of chunks.slice(0, -1)) {
        direct.push(chunk);
        spokenUpTo += chunk.length;
      }
    }
  }
  direct.push(fullText.slice(spokenUpTo));
  const cutter = createSentenceCutter();
  const streamed = [];
  for (const piece of pieces) streamed.push(...cutter.push(piece));
  streamed.push(cutter.rest());
  return { direct, streamed };
}

test('delta by delta, the cutter passes on what re-splitting the tail would', async () => {
  const cases = [
    { name: 'two sentences in one delta: the second waits', pieces: ['Hello there. How are you? ', 'Fine'],
      want: ['Hello there. ', 'How are you? ', 'Fine'] },
    { name: 'a decimal point ends a chunk', pieces: ['It costs 3.50 today', ' ok'],
      want: ['It costs 3.', '50 today ok'] },
    { name: 'a clause mark before 12 characters blocks the clause rule; a late comma cuts',
      pieces: ['Note: this is quite a long clause, really', ' yes'],
      want: ['Note: this is quite a long clause, ', 'really yes'] },
    { name: 'a clause of 12 characters or more is cut', pieces: ['One two three; four'], want: ['One two three; ', 'four'] },
    { name: 'a comma before 20 characters does not cut', pieces: ['Well, maybe not', ' now'], want: ['Well, maybe not now'] },
    { name: 'a line without a boundary ends just after its line break', pieces: ['First line\nsecond. third. ', 'fourth'],
      want: ['First line\n', 'second. ', 'third. ', 'fourth'] },
    { name: 'paragraphs: the blank line joins the next paragraph\'s first chunk',
      pieces: ['Para one.\n\nPara two is here. ', 'And', ' more.\n\n', 'Three'],
      want: ['Para one.\n', '\nPara two is here. ', 'And more.\n', '\nThree'] },
    { name: 'a list without marks: one chunk per item', pieces: ['Shopping list:\n- eggs\n- mi', 'lk\n- bread'],
      want: ['Shopping list:\n', '- eggs\n', '- milk\n', '- bread'] },
    { name: 'CRLF line ends', pieces: ['Line one\r\nLine two\r', '\nLine three'],
      want: ['Line one\r', '\nLine two\r', '\nLine three'] },
    { name: 'leading blank lines join the first chunk', pieces: ['\n\n', '\r\nHello there. ', 'x'],
      want: ['\n\n\r\nHello there. ', 'x'] },
    { name: 'only line breaks so far: nothing to cut', pieces: ['\n\r\n', '\u2028'], want: ['\n\r\n\u2028'] },
    { name: 'U+2028 and U+2029 end lines too', pieces: ['one line\u2028two line\u2029', 'three'],
      want: ['one line\u2028', 'two line\u2029', 'three'] },
    { name: 'a clause before 12 characters on a later line is still blocked', pieces: ['Intro\nNote: short\n', 'end'],
      want: ['Intro\n', 'Note: short\n', 'end'] },
    { name: 'a line break right after a mark joins the chunk', pieces: ['Done.\nNext one. ', 'x'],
      want: ['Done.\n', 'Next one. ', 'x'] },
    { name: 'a run of marks stays together', pieces: ['Wait', '!', '?', '! Go'], want: ['Wait!?! ', 'Go'] },
    { name: 'a mark as the first character is not a boundary', pieces: ['.Hi', ' there. x'], want: ['.Hi there. ', 'x'] },
    { name: 'em dash clause', pieces: ['A long enough part\u2014and then more'], want: ['A long enough part\u2014', 'and then more'] },
    { name: 'an empty reply', pieces: [], want: [''] },
  ];
  for (const c of cases) {
    const { direct, streamed } = await page.evaluate(cutBothWays, c.pieces);
    assert.deepEqual(direct, c.want, `${c.name} (direct rules)`);
    assert.deepEqual(streamed, c.want, c.name);
  }
});

test('the cutter matches the direct rules on generated replies and piece sizes', async () => {
  const mismatches = await page.evaluate((cutBothWaysSource) => {
    const cut = new Function(`return (${cutBothWaysSource})`)();
    let seed = 20261216;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    // Weighted towards the characters the rules look at.
    const alphabet = ['a', 'b', 'c', 'd', 'e', ' ', ' ', ' ', '.', '!', '?', ';', ':', '\u2014', ',', ',', '\n', '\r',
      '\u2028', '\t', '\u00a0', '3', 'é', '\ud83d\ude00', '*', 'xyz', 'word ', 'long words here '];
    const found = [];
    for (let n = 0; n < 3000 && found.length < 5; n++) {
      const length = Math.floor(random() * 120);
      let text = '';
      for (let i = 0; i < length; i++) text += alphabet[Math.floor(random() * alphabet.length)];
      for (const size of [1, 2, 3, 4, 7, 16, 'random']) {
        const pieces = [];
        for (let i = 0; i < text.length;) {
          const step = size === 'random' ? 1 + Math.floor(random() * 12) : size;
          pieces.push(text.slice(i, i + step));
          i += step;
        }
        const { direct, streamed } = cut(pieces);
        if (JSON.stringify(direct) !== JSON.stringify(streamed)) found.push({ text, size, direct, streamed });
      }
    }
    return found;
  }, cutBothWays.toString());
  assert.deepEqual(mismatches, []);
});

test('cutting a 200 KB single-line reply in 4-character pieces costs about what it costs whole', async () => {
  const figures = await page.evaluate(() => {
    const text = 'lorem ipsum dolor sit amet consectetur '.repeat(Math.ceil(200 * 1024 / 39)).slice(0, 200 * 1024);
    const pieces = [];
    for (let i = 0; i < text.length; i += 4) pieces.push(text.slice(i, i + 4));
    const best = (run) => {
      let min = Infinity;
      for (let k = 0; k < 5; k++) {
        const t0 = performance.now();
        run();
        min = Math.min(min, performance.now() - t0);
      }
      return min;
    };
    const streamedRest = [];
    const whole = best(() => { const c = createSentenceCutter(); c.push(text); streamedRest.push(c.rest().length); });
    const inPieces = best(() => {
      const c = createSentenceCutter();
      for (const p of pieces) c.push(p);
      streamedRest.push(c.rest().length);
    });
    // The direct rules on a tenth of the reply, to show what re-splitting the tail costs.
    const small = pieces.slice(0, pieces.length / 10);
    const directTenth = best(() => {
      let fullText = '';
      for (const p of small) {
        fullText += p;
        splitSentences(fullText);
      }
    });
    return { whole, inPieces, directTenth, restLengths: [...new Set(streamedRest)] };
  });
  console.log(`# 200 KB single line: whole ${figures.whole.toFixed(2)} ms, 4-character pieces ${figures.inPieces.toFixed(2)} ms ` +
    `(ratio ${(figures.inPieces / figures.whole).toFixed(1)}); re-splitting the tail after every piece, ` +
    `20 KB only: ${figures.directTenth.toFixed(1)} ms`);
  assert.deepEqual(figures.restLengths, [200 * 1024]);
  // Generous against a noisy machine: re-splitting the tail would be hundreds of times slower here.
  assert.ok(figures.inPieces < 10 * figures.whole + 20, `pieces ${figures.inPieces} ms vs whole ${figures.whole} ms`);
});

// The generated replies above stay short; these pass the points where the cutter's buffer grows (1024, 2048, ...)
// and where it builds a chunk's text in 4096-character parts, in the shapes a long reply takes.
test('on long replies the cutter still matches the direct rules', async () => {
  const results = await page.evaluate((cutBothWaysSource) => {
    const cut = new Function(`return (${cutBothWaysSource})`)();
    let seed = 4242;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const fill = (parts, length) => {
      let text = '';
      while (text.length < length) text += parts[Math.floor(random() * parts.length)];
      return text.slice(0, length);
    };
    const shapes = {
      'one long line of sentences, clauses and commas': fill(['The weather is mild, with a breeze. ',
        'It costs 3.50 a kilo; cheaper! ', 'Why? ', 'Note: a clause that runs on \u2014 then ends. ',
        'Well, maybe, later, with commas that go on and on, until it stops. ', 'Caf\u00e9\ud83d\ude00 ok... '], 9000),
      'lines each closed by a mark before the break': fill(['Here is the plan.\n', '1. Open it.\n',
        '- First item, with a note.\n', '- Second item: a longer clause here;\n', 'Done!\n', 'Yes?\u2028'], 9000),
      'paragraphs with headings and lists without marks': 'Intro. Two sentences.\n\n'
        + fill(['Two sentences. It ends.\n\n', '## Heading\n', '- item without a mark\n', 'Next: it costs 3.50. Really?\n\n'],
          9000),
      // Line breaks of every kind, after marks, bare and in runs.
      'many line breaks, then a bare one': fill(['a.\n', 'b!\u2028', 'c?\u2029', 'd.\r', 'long clause here;\n'], 5000)
        + '\n' + fill(['a.\n', '\n', '\r\n', 'b!\u2028', 'x, \n'], 5000),
      'a chunk longer than 4096 characters': `Start. ${'no marks here '.repeat(500)}end. After, more. x`,
      'a comma run of 9000 characters': fill(['word, ', 'another word, ', 'x,'], 9000),
      'no mark at all': fill(['lorem ipsum ', 'dolor\u00a0sit '], 9000),
    };
    const found = [];
    let compared = 0;
    const chunkCounts = {};
    for (const [name, text] of Object.entries(shapes)) {
      for (const size of [1, 4, 997, 5000, 'random']) {
        const pieces = [];
        for (let i = 0; i < text.length;) {
          const step = size === 'random' ? 1 + Math.floor(random() * 300) : size;
          pieces.push(text.slice(i, i + step));
          i += step;
        }
        const { direct, streamed } = cut(pieces);
        compared++;
        if (size === 4) chunkCounts[name] = streamed.length;
        const same = direct.length === streamed.length && direct.every((chunk, i) => chunk === streamed[i]);
        if (!same) {
          const at = direct.findIndex((chunk, i) => chunk !== streamed[i]);
          found.push({ name, size, chunks: [direct.length, streamed.length], at,
            direct: JSON.stringify(direct[at]).slice(0, 80), streamed: JSON.stringify(streamed[at]).slice(0, 80) });
        }
      }
    }
    return { found, compared, chunkCounts, lengths: Object.values(shapes).map((t) => t.length) };
  }, cutBothWays.toString());
  assert.equal(results.compared, 35);
  assert.ok(results.lengths.every((n) => n > 4096), `every reply passes 4096 characters: ${results.lengths}`);
  for (const name of ['one long line of sentences, clauses and commas', 'lines each closed by a mark before the break',
    'paragraphs with headings and lists without marks', 'many line breaks, then a bare one',
    'a comma run of 9000 characters']) {
    assert.ok(results.chunkCounts[name] > 100, `${name}: cut into many chunks (${results.chunkCounts[name]})`);
  }
  assert.deepEqual(results.found, []);
});
