// Formats the bridge round-trip page's reports (one "tag:json" a line on stdin): per kind of call, each run's
// figures in µs, then the median and the spread of each figure across the runs, and the ratio of the two kinds.
// Run by bridge_round_trip.sh, which passes the conditions line.
import { readFileSync } from 'node:fs';

const conditions = process.argv[2];
const reports = readFileSync(0, 'utf8').split('\n').filter(Boolean).map((line) => {
  const colon = line.indexOf(':');
  return { tag: line.slice(0, colon), value: JSON.parse(line.slice(colon + 1)) };
});
const failed = reports.find((r) => r.tag === 'bench-error');
const start = reports.find((r) => r.tag === 'bench-start');
if (failed || !start) {
  console.error(`bridge round trip: the page stopped: ${failed ? failed.value : 'no start report'}`);
  process.exit(1);
}
const setup = start.value;
const runs = reports.filter((r) => r.tag === 'bench-run').map((r) => r.value);

const kinds = { failingCommand: "invoke('http_post', {}) (refused)", setAlwaysOnTop: 'setAlwaysOnTop(true)' };
const figures = ['median', 'p99', 'mean', 'min', 'max'];
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const f = (us) => us.toFixed(us < 100 ? 1 : 0).padStart(8);

const clock = setup.batch === 1
  ? `each call timed on its own by the page clock (step ${setup.clockStepMicros} µs: the page is served cross-origin ` +
    'isolated from loopback HTTP, which is what unlocks that step; a plain page ticks coarser: 1 ms on WebKitGTK)'
  : `the page clock step (${setup.clockStepMicros} µs) is too coarse for one call: each sample is the mean of a ` +
    `batch of ${setup.batch} sequential calls, so p99, min and max are of batch means, not of single calls`;
console.log(`bridge round trip, ${runs.length} runs x ${setup.calls} sequential calls per kind, after ` +
  `${setup.warmup} warm-up calls of each; figures in µs`);
console.log(`conditions: ${conditions}`);
console.log(`clock: ${clock}; mean = run time / calls`);
for (const [kind, label] of Object.entries(kinds)) {
  console.log(`\n${label} -> ${setup.answers[kind]}`);
  console.log(`  run     ${figures.map((n) => n.padStart(8)).join('')}`);
  for (const run of runs) console.log(`  ${String(run.run).padEnd(7)} ${figures.map((n) => f(run[kind][n])).join('')}`);
  const across = (n) => runs.map((run) => run[kind][n]);
  console.log(`  median  ${figures.map((n) => f(median(across(n)))).join('')}`);
  console.log(`  spread  ${figures.map((n) => f(Math.max(...across(n)) - Math.min(...across(n)))).join('')}` +
    '   (max - min across runs)');
}
const ratio = median(runs.map((run) => run.setAlwaysOnTop.median / run.failingCommand.median));
console.log(`\nsetAlwaysOnTop / refused command: ${ratio.toFixed(2)} (median of the runs' ratios of medians)`);
