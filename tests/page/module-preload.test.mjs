// The page asks for all of its modules at once: every module main.js reaches through its imports is listed for
// preloading in the page, and nothing else is. A module left off the list is fetched only once the module that
// imports it has arrived and been read, one level of imports after another, which delays the first paint.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../dist');

function importedBy(file) {
  const source = fs.readFileSync(path.join(dist, 'modules', file), 'utf8');
  // `import … from './x.js'`, `export … from './x.js'` and `import './x.js'`, over one line or several.
  return [...source.matchAll(/^\s*(?:import|export)\b[^'"]*?'\.\/([\w-]+\.js)'/gm)].map((m) => m[1]);
}

function reachableFrom(entry) {
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    importedBy(file).forEach(visit);
  };
  visit(entry);
  return seen;
}

test('every module the page runs is preloaded by the page, and only those', () => {
  const page = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
  const [, entry] = page.match(/<script type="module" src="\/modules\/([\w-]+\.js)"><\/script>/);
  const preloaded = [...page.matchAll(/<link rel="modulepreload" href="\/modules\/([\w-]+\.js)">/g)].map((m) => m[1]);
  const reachable = reachableFrom(entry);
  assert.ok(reachable.size > 10, 'the imports are read');
  assert.deepEqual([...new Set(preloaded)].sort(), [...reachable].sort());
  assert.equal(preloaded.length, new Set(preloaded).size, 'each module listed once');
});
