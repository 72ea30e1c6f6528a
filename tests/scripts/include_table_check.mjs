// Holds the includes of src/ against the table "What each folder may include" of docs/architecture.md, so the
// table stays the truth about the layers. Each row names a folder; its "may include" and "never" cells name, in
// backticks, folders (ending in "/") and files, counted from src/ or, in a row of src/host/, from src/host/. A
// folder's name does not reach into a subfolder that has a row of its own.
// An include of the project ("...") is judged by the longest name of the row that covers it: allowed if that
// name is one the row may include (or the row's own folder), refused if it is one the row never includes, and
// refused if no name covers it. Prints each refusal and exits 1 when there is any.
import fs from 'node:fs';
import path from 'node:path';

const root = process.argv[2] || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const doc = fs.readFileSync(path.join(root, 'docs/architecture.md'), 'utf8');
const section = doc.split('## What each folder may include')[1];
if (!section) { console.log('docs/architecture.md has no table "What each folder may include"'); process.exit(1); }
const topLevel = ['common/', 'net/', 'commands/', 'platform/', 'host/'];
const rows = [];
for (const line of section.split('\n')) {
  const cells = line.split('|').slice(1, -1).map((c) => c.trim());
  if (cells.length !== 3 || !cells[0].startsWith('`src/')) continue;
  const folder = cells[0].match(/`src\/([^`]+)`/)[1];
  const names = (cell) => [...cell.matchAll(/`([^`]+)`/g)].map((m) => m[1]).map((name) =>
    folder.startsWith('host/') && !topLevel.some((t) => name.startsWith(t)) ? 'host/' + name : name);
  // src/common/ lies beneath every layer, as the page says above the table: every row may include it.
  rows.push({ folder, may: [folder, 'common/', ...names(cells[1])], never: names(cells[2]) });
}
if (rows.length === 0) { console.log('the include table has no rows'); process.exit(1); }

// A folder's name covers its files and those of its subfolders, but not of a subfolder that has a row of its own.
const covers = (name, include) => {
  if (!name.endsWith('/')) return include === name;
  if (!include.startsWith(name)) return false;
  return !rows.some((r) => r.folder !== name && r.folder.startsWith(name) && include.startsWith(r.folder));
};
const refusals = [];
let checked = 0;
const walk = (dir) => {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) { walk(full); continue; }
    if (!/\.(h|cpp)$/.test(entry.name)) continue;
    const file = path.relative(path.join(root, 'src'), full);
    const row = rows.filter((r) => file.startsWith(r.folder)).sort((a, b) => b.folder.length - a.folder.length)[0];
    if (!row) { refusals.push(`${file}: no row of the table covers its folder`); continue; }
    for (const [, include] of fs.readFileSync(full, 'utf8').matchAll(/^#include "([^"]+)"/gm)) {
      if (!topLevel.some((t) => include.startsWith(t))) continue;  // generated or beside the file
      checked += 1;
      const best = [...row.may.map((n) => ({ n, ok: true })), ...row.never.map((n) => ({ n, ok: false }))]
        .filter(({ n }) => covers(n, include)).sort((a, b) => b.n.length - a.n.length)[0];
      if (!best) refusals.push(`${file} includes ${include}, which the row of src/${row.folder} does not name`);
      else if (!best.ok) refusals.push(`${file} includes ${include}, which the row of src/${row.folder} never allows (${best.n})`);
    }
  }
};
walk(path.join(root, 'src'));
for (const refusal of refusals) console.log(refusal);
console.log(`${checked} includes checked against ${rows.length} rows: ${refusals.length} refused`);
process.exit(refusals.length ? 1 : 0);
