// Cutting a reply into what the avatar speaks, one chunk at a time. Plain functions of text; nothing here touches
// the page.

// Chunks of a reply text: a sentence, else a long enough clause, else a long run up to a comma, else a line up to
// its line break, else the rest. In all three rules "." stops at a line break, so a match never crosses one, except
// for its last blank. Line breaks at the start of the text join the chunk after them (the caller trims them away).
export function splitSentences(text) {
  const chunks = [];
  let rest = text;
  while (rest.length > 0) {
    const lead = rest.match(/^[\n\r\u2028\u2029]*/)[0];
    const line = rest.slice(lead.length);
    let match = line.match(/^.+?[.!?]+[\s]?/);
    if (!match) {
      const clause = line.match(/^.+?[;:\u2014—]+[\s]?/);
      if (clause && clause[0].length >= 12) match = clause;
    }
    if (!match) match = line.match(/^.{20,}?,[\s]?/);
    if (!match) match = line.match(/^.+?[\n\r\u2028\u2029]/);
    if (!match) {
      chunks.push(rest);
      break;
    }
    chunks.push(lead + match[0]);
    rest = rest.slice(lead.length + match[0].length);
  }
  return chunks;
}

// The streaming form of splitSentences: after each delta it gives exactly the chunks that splitting the
// unspoken tail would give, all but the last, yet it looks at each character a bounded number of times, so a
// long reply without marks costs its length once instead of its length per delta. Each scanner remembers the
// first position of one kind of character at or after its last query; queries only move forward, because the
// tail's start only moves forward.
const SPLIT_SENTENCE_MARKS = new Set([0x2e, 0x21, 0x3f]);
const SPLIT_CLAUSE_MARKS = new Set([0x3b, 0x3a, 0x2014]);

function isLineTerminatorCode(c) {
  return c === 0x0a || c === 0x0d || c === 0x2028 || c === 0x2029;
}

// The characters of JavaScript's \s.
function isWhiteSpaceCode(c) {
  return (c >= 0x09 && c <= 0x0d) || c === 0x20 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a)
    || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

export function createSentenceCutter() {
  let buf = new Uint16Array(1024);
  let len = 0;
  let start = 0;
  const scanner = (test) => ({ test, pos: 0, hit: -1 });
  const terminators = scanner(isLineTerminatorCode);
  const lineContent = scanner((c) => !isLineTerminatorCode(c));
  const sentenceMarks = scanner((c) => SPLIT_SENTENCE_MARKS.has(c));
  const afterSentenceMarks = scanner((c) => !SPLIT_SENTENCE_MARKS.has(c));
  const clauseMarks = scanner((c) => SPLIT_CLAUSE_MARKS.has(c));
  const afterClauseMarks = scanner((c) => !SPLIT_CLAUSE_MARKS.has(c));
  const commas = scanner((c) => c === 0x2c);

  // First position >= from whose character passes the scanner's test, or -1 when none has arrived yet.
  function next(sc, from) {
    if (sc.hit >= from) return sc.hit;
    for (let i = Math.max(from, sc.pos); i < len; i++) {
      if (sc.test(buf[i])) {
        sc.hit = i;
        sc.pos = i + 1;
        return i;
      }
    }
    sc.hit = -1;
    sc.pos = Math.max(len, from);
    return -1;
  }

  // End of a match whose run of marks starts at `mark`: the run, then one white-space character if one follows.
  function runEnd(sc, mark) {
    const after = next(sc, mark);
    if (after === -1) return len;
    return isWhiteSpaceCode(buf[after]) ? after + 1 : after;
  }

  // End of the first chunk of the tail, or -1 when no rule matches it (yet). Line breaks at the start of the tail
  // belong to that chunk; the rules apply to the line after them.
  function firstChunkEnd() {
    const lineStart = next(lineContent, start);
    if (lineStart === -1) return -1;
    const terminator = next(terminators, lineStart);
    const limit = terminator === -1 ? len : terminator;
    const sentence = next(sentenceMarks, lineStart + 1);
    if (sentence !== -1 && sentence < limit) return runEnd(afterSentenceMarks, sentence);
    const clause = next(clauseMarks, lineStart + 1);
    if (clause !== -1 && clause < limit) {
      const end = runEnd(afterClauseMarks, clause);
      if (end - lineStart >= 12) return end;
    }
    const comma = next(commas, lineStart + 20);
    if (comma !== -1 && comma < limit) return comma + 1 < len && isWhiteSpaceCode(buf[comma + 1]) ? comma + 2 : comma + 1;
    // A line without a boundary ends just after its line break.
    return terminator === -1 ? -1 : terminator + 1;
  }

  function text(from, to) {
    let out = '';
    for (let i = from; i < to; i += 4096) {
      out += String.fromCharCode.apply(null, buf.subarray(i, Math.min(to, i + 4096)));
    }
    return out;
  }

  return {
    push(delta) {
      if (len + delta.length > buf.length) {
        let size = buf.length * 2;
        while (size < len + delta.length) size *= 2;
        const grown = new Uint16Array(size);
        grown.set(buf.subarray(0, len));
        buf = grown;
      }
      for (let i = 0; i < delta.length; i++) buf[len + i] = delta.charCodeAt(i);
      len += delta.length;
      const chunks = [];
      // A chunk is final once text follows it; the last chunk of the tail may still grow.
      for (;;) {
        const end = firstChunkEnd();
        if (end === -1 || end >= len) break;
        chunks.push(text(start, end));
        start = end;
      }
      return chunks;
    },
    rest() {
      return text(start, len);
    },
  };
}
