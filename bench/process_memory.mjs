// Memory of a program made of several processes, read from /proc: the process, its descendants, and processes
// that left the tree (a daemonised crash handler, say) but name the program's profile folder on their command line.
import fs from 'node:fs';

function readProc(pid, file) {
  try { return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8'); } catch { return null; }
}

function allPids() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
}

function parentOf(pid) {
  const stat = readProc(pid, 'stat');
  if (!stat) return null;
  // The command name sits in parentheses and may itself hold spaces or parentheses.
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

// The process and every descendant.
export function processTree(root) {
  const children = new Map();
  for (const pid of allPids()) {
    const parent = parentOf(pid);
    if (parent === null) continue;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(pid);
  }
  const tree = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    if (readProc(pid, 'stat') === null) continue;
    tree.push(pid);
    queue.push(...(children.get(pid) || []));
  }
  return tree;
}

function pssKb(pid) {
  const rollup = readProc(pid, 'smaps_rollup');
  const match = rollup && rollup.match(/^Pss:\s+(\d+) kB/m);
  return match ? Number(match[1]) : 0;
}

// Summed PSS of the program's processes, with the share and the number of each kind of process.
export function treeMemory(root, profileDir) {
  const pids = new Set(processTree(root));
  if (profileDir) {
    for (const pid of allPids()) {
      const cmdline = readProc(pid, 'cmdline');
      if (cmdline && cmdline.includes(profileDir)) for (const p of processTree(pid)) pids.add(p);
    }
  }
  const byKind = {};
  const countByKind = {};
  let totalKb = 0;
  for (const pid of pids) {
    const kb = pssKb(pid);
    const cmdline = (readProc(pid, 'cmdline') || '').split('\0');
    const type = cmdline.join(' ').split(' ').find((a) => a.startsWith('--type='));
    const kind = (readProc(pid, 'comm') || '?').trim() + (type ? ` ${type.slice(7)}` : '');
    byKind[kind] = (byKind[kind] || 0) + kb;
    countByKind[kind] = (countByKind[kind] || 0) + 1;
    totalKb += kb;
  }
  return { totalKb, processes: pids.size, byKind, countByKind };
}

export function describeMemory(memory) {
  const parts = Object.entries(memory.byKind).sort((a, b) => b[1] - a[1])
    .map(([kind, kb]) => `${kind}${memory.countByKind[kind] > 1 ? ` ×${memory.countByKind[kind]}` : ''} ${(kb / 1024).toFixed(1)}`);
  return `${memory.processes} processes: ${parts.join(', ')} MB`;
}
