// Page tests run in a network namespace of their own that holds only the loopback interface. The stand-in avatar
// makes real WebRTC calls, and a browser taking part in one gathers candidates on every interface it can see;
// here it sees loopback alone, so no test's call can gather on, or send a packet through, the machine's real
// interfaces (no STUN, no mDNS). Every server a page test talks to is on loopback, and moves in with it.
//
// Importing this module re-runs the current node process inside such a namespace (unless it already is in one)
// and exits with that run's status; the test runner reads the inner run's output as its own.
import { spawnSync } from 'node:child_process';

const MARK = 'QUELO_OWN_NETWORK';

export function inOwnNetwork() {
  return process.env[MARK] === '1';
}

if (!inOwnNetwork()) {
  // As root a new network namespace is enough; otherwise a user namespace maps us to root inside it.
  const unshare = process.getuid?.() === 0 ? ['-n'] : ['-r', '-n'];
  const run = spawnSync('unshare', [...unshare, '--', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh',
    process.execPath, ...process.execArgv, ...process.argv.slice(1)], {
    stdio: 'inherit', env: { ...process.env, [MARK]: '1' },
  });
  if (run.error || run.status === null) {
    console.error(`page tests: cannot run in a network namespace of their own (${run.error?.message ?? run.signal})`);
  }
  process.exit(run.status ?? 1);
}
