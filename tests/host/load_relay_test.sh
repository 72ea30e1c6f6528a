#!/usr/bin/env bash
# A thousand relays at once through the bridge of the real app, several rounds: every call settles with its own
# answer, and the host process's memory settles after each round instead of growing with the calls made. The
# allocator keeps what the first rounds needed (about 30 MiB over idle here), so the check is on the level reached
# and on later rounds adding nothing. Figures are printed as seen.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/bridge_helpers.sh"

CALLS=${QUELO_LOAD_CALLS:-1000}
ROUNDS=${QUELO_LOAD_ROUNDS:-6}

harness_start_display || harness_finish
harness_new_home

port_file="$HARNESS_DIR/load-port"
server_log="$HARNESS_DIR/load-server.log"
node "$(dirname "$0")/load_relay_server.mjs" "$port_file" "$CALLS" >"$server_log" 2>&1 &
HARNESS_PIDS+=($!)
harness_poll 60 test -s "$port_file" || { harness_fail "the load server did not start"; harness_finish; }
base="http://127.0.0.1:$(cat "$port_file")"

# Asks the load server to do something (node is there already; curl need not be).
server_post() { node -e 'fetch(process.argv[1], { method: "POST" }).then((r) => r.text())' "$base$1"; }

# Resident and proportional set size of the host process (the relay runs there), in KiB.
memory_kib() { awk '/^(Rss|Pss):/ { printf "%s ", $2 }' "/proc/$APP_PID/smaps_rollup"; }
rss_kib() { awk '/^Rss:/ { print $2 }' "/proc/$APP_PID/smaps_rollup"; }
# The idle level: the smallest of a few readings a moment apart once the page has settled.
settled_rss() {
  local least=999999999 value
  for _ in 1 2 3 4 5; do
    sleep 0.4
    value=$(rss_kib)
    ((value < least)) && least=$value
  done
  echo "$least"
}

harness_start_app "$QUELO_LOAD_RELAY_HOST" "$base" "$CALLS" "$ROUNDS"
harness_wait_window 60
bridge_report loaded 60 >/dev/null || harness_finish
idle=$(settled_rss)
echo "# idle: rss ${idle} KiB (rss pss: $(memory_kib))"

afters=()
for round in $(seq 1 "$ROUNDS"); do
  server_post /__go
  check "round $round: all $CALLS relays are in flight together" \
    harness_poll 180 grep -q "^held $round $CALLS\$" "$server_log"
  peak=$(rss_kib)
  server_post /__release
  r=$(bridge_report "round$round" 180)
  expect "$r" "round $round: every relay settled with its own answer" "r.ok === $CALLS"
  after=$(settled_rss)
  afters+=("$after")
  echo "# round $round: peak rss ${peak} KiB while $CALLS calls wait; after ${after} KiB (rss pss: $(memory_kib))"
done

check "the app still runs" kill -0 "$APP_PID"
middle=${afters[$((ROUNDS - 3))]}
check "after $ROUNDS rounds the host is within 48 MiB of idle (idle $idle, after $after KiB)" \
  test "$after" -le $((idle + 49152))
# A leak of a few KiB per call would add megabytes per round of $CALLS.
check "the last two rounds add at most 4 MiB (before them $middle, after $after KiB)" \
  test "$after" -le $((middle + 4096))
harness_close_window
harness_wait_exit
harness_finish
