// Cost of cutting a streamed reply into sentences, in the real page in Chromium: the page's own streaming cutter
// (`createSentenceCutter`, as `callOpenClawStreaming` uses it) fed the reply in 4-character pieces, beside the same
// reply cut at once, by the cutter in one push and by `splitSentences`. For replies of 1 KB to 1 MB in three
// shapes it prints median and range over several runs, the cost per KB, and whether that cost stays flat as the
// reply grows (per-KB cost at 1 MB over per-KB cost at 10 KB; about 1 means linear). Never fails on a time.
//   node bench/splitter_cost.mjs           (RUNS=N for another number of runs; default 5)
import os from 'node:os';
import { launchBrowser, servePage, openPage } from '../tests/page/harness.mjs';

const RUNS = Math.max(1, Number(process.env.RUNS || 5));
const SIZES_KB = [1, 10, 100, 1024];
const PIECE = 4;
// Each run repeats the cut until it has taken at least this long (and cut at least CHARS_PER_RUN characters), so
// that small replies are timed well above the timer's resolution (Chromium coarsens performance.now()).
const MIN_RUN_MS = 30;
const CHARS_PER_RUN = 1024 * 1024;

const SHAPES = {
  'single line': 'one paragraph of sentences, clauses, commas and decimals, no line break',
  'lines': 'lists and short lines, each ending in a mark right before its line break, so cutting goes on',
  'paragraphs': 'paragraphs apart by blank lines: no rule matches across the first one, so the unspoken tail ' +
    'grows to the end of the reply',
};

const METHODS = {
  pieces: `cutter, ${PIECE}-character pieces`,
  push: 'cutter, whole reply in one push',
  split: 'splitSentences, whole reply',
};

// Runs in the page: builds the reply of one shape and size (in UTF-16 code units), from a fixed seed.
function makeReply(shape, chars) {
  let seed = 7 + chars;
  const pick = (list) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return list[Math.floor((seed / 2147483648) * list.length)];
  };
  const sentences = [
    'The weather today is mild, with a light breeze from the west. ',
    'It costs 3.50 euros a kilo; cheaper than last week! ',
    'Why not try it? ',
    'Note: this clause runs on for a while \u2014 and then it ends. ',
    'Well, maybe, perhaps, later, with a run of commas that goes on and on, until it stops. ',
    'Caf\u00e9 au lait, please... ',
    'Really?! ',
  ];
  const lines = [
    'Here is the plan.\n',
    '1. Open the settings.\n',
    '- First item, with a short note.\n',
    '- Second item: a longer clause goes here;\n',
    '**Step three:** check the output.\n',
    'Done!\n',
    'Then, after a while, we check the result again, carefully.\n',
  ];
  const paragraphs = [
    'First, a paragraph of two sentences. It ends here.\n\n',
    '## A heading\n',
    '- an item without a mark\n',
    '- another item, with a comma and a longer note that runs on\n',
    'Next paragraph: it costs 3.50 today. Really?\n\n',
    '```\ncode block line;\n```\n',
  ];
  const pool = shape === 'single line' ? sentences : shape === 'lines' ? lines : paragraphs;
  const parts = [];
  let length = 0;
  while (length < chars) {
    const part = pick(pool);
    parts.push(part);
    length += part.length;
  }
  return parts.join('').slice(0, chars);
}

// Runs in the page: times one way of cutting the reply, `runs` times after one warm-up run; returns the time per
// reply of each run (ms) and what the cut gave, so a wrong cut shows.
function timeCutting({ shape, chars, method, runs, piece, charsPerRun, minRunMs, makeReplySource }) {
  const make = new Function(`return (${makeReplySource})`)();
  const text = make(shape, chars);
  const pieces = [];
  for (let i = 0; i < text.length; i += piece) pieces.push(text.slice(i, i + piece));
  const cutOnce = {
    pieces: () => {
      const cutter = createSentenceCutter();
      const chunks = [];
      for (const p of pieces) {
        const done = cutter.push(p);
        for (const chunk of done) chunks.push(chunk);
      }
      chunks.push(cutter.rest());
      return chunks;
    },
    push: () => {
      const cutter = createSentenceCutter();
      const chunks = cutter.push(text);
      chunks.push(cutter.rest());
      return chunks;
    },
    split: () => splitSentences(text),
  }[method];
  // The warm-up run also finds how many repeats make a run long enough.
  let chunks;
  let repeats = 0;
  const minRepeats = Math.max(1, Math.round(charsPerRun / chars));
  const w0 = performance.now();
  while (repeats < minRepeats || performance.now() - w0 < minRunMs) {
    chunks = cutOnce();
    repeats++;
  }
  const times = [];
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    for (let k = 0; k < repeats; k++) chunks = cutOnce();
    times.push((performance.now() - t0) / repeats);
  }
  return { times, repeats, chunks: chunks.length, joinedRight: chunks.join('') === text, length: text.length };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => (x >= 100 ? x.toFixed(0) : x >= 1 ? x.toFixed(2) : x.toFixed(4));
const sizeName = (kb) => (kb >= 1024 ? `${kb / 1024} MB` : `${kb} KB`);
const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

const browser = await launchBrowser();
const server = await servePage();
const started = Date.now();
const loadBefore = load();
try {
  const { page, context, errors } = await openPage(browser, server.url);
  await page.waitForFunction(() => typeof createSentenceCutter === 'function' && typeof splitSentences === 'function');
  console.log(`splitter cost: Chromium ${browser.version()}, ${os.cpus().length} CPUs (${os.cpus()[0]?.model ?? '?'}), ` +
    `load average ${loadBefore} at start`);
  console.log(`${RUNS} runs per case after one warm-up; each run repeats the cut for at least ${MIN_RUN_MS} ms and ` +
    `${CHARS_PER_RUN / 1024} KB; times are per reply; KB = 1024 UTF-16 code units`);
  const perKb = {};
  for (const [shape, about] of Object.entries(SHAPES)) {
    console.log(`\n${shape}: ${about}`);
    console.log(`  ${'method'.padEnd(34)}${'size'.padStart(7)}${'median ms'.padStart(12)}${'min-max ms'.padStart(22)}` +
      `${'us/KB'.padStart(9)}${'chunks'.padStart(9)}`);
    for (const [method, label] of Object.entries(METHODS)) {
      for (const kb of SIZES_KB) {
        const r = await page.evaluate(timeCutting, {
          shape, chars: kb * 1024, method, runs: RUNS, piece: PIECE, charsPerRun: CHARS_PER_RUN, minRunMs: MIN_RUN_MS,
          makeReplySource: makeReply.toString(),
        });
        const med = median(r.times);
        perKb[`${shape}/${method}/${kb}`] = { median: med / kb, min: Math.min(...r.times) / kb };
        const range = `${ms(Math.min(...r.times))}-${ms(Math.max(...r.times))}`;
        console.log(`  ${label.padEnd(34)}${sizeName(kb).padStart(7)}${ms(med).padStart(12)}${range.padStart(22)}` +
          `${((med / kb) * 1000).toFixed(2).padStart(9)}${String(r.chunks).padStart(9)}` +
          (r.joinedRight ? '' : '   CUT LOSES OR ADDS TEXT'));
      }
    }
    // The ratio of the fastest runs is the one least disturbed by other work on the machine, so it gives the verdict.
    for (const method of Object.keys(METHODS)) {
      const big = perKb[`${shape}/${method}/1024`];
      const small = perKb[`${shape}/${method}/10`];
      const ratio = { median: big.median / small.median, min: big.min / small.min };
      console.log(`  growth, ${METHODS[method]}: per-KB cost at 1 MB / at 10 KB = ${ratio.median.toFixed(2)} ` +
        `(fastest runs ${ratio.min.toFixed(2)})` + (ratio.min > 2 ? '  grows faster than the reply' : '  linear or better'));
    }
    const side = (kb) => perKb[`${shape}/pieces/${kb}`].median / perKb[`${shape}/push/${kb}`].median;
    console.log(`  pieces / one push, same run: ${SIZES_KB.map((kb) => `${sizeName(kb)} ${side(kb).toFixed(1)}`).join(', ')}`);
  }
  if (errors.length) console.log(`\npage errors: ${errors.map(String).join('; ')}`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
console.log(`\nload average ${load()} at end; ${((Date.now() - started) / 1000).toFixed(0)} s in all`);
