#!/usr/bin/env bash
# hostBridge.stream in the real window: pieces in order while the body still comes, one settlement and nothing
# after it, texts with NULs carried whole both ways, a busy page that holds the transfer back instead of the host
# gathering the body, and a reload that drops the call.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/bridge_helpers.sh"

harness_start_display || harness_finish
harness_new_home
start_bridge_server || harness_finish

harness_start_app "$QUELO_BRIDGE_PROBE" stream,nul "$SERVER_URL"
harness_wait_window
r=$(bridge_report stream 30)
expect "$r" "each piece arrives before the server sends the next, then one settlement and nothing after it" \
  'JSON.stringify(r.drip) === JSON.stringify([{piece:"one|"},{piece:"two|"},{piece:"three|"},{settled:{resolved:"text/event-stream",type:"string"}}])'
expect "$r" "a page function that throws breaks neither the call nor the bridge" \
  'JSON.stringify(r.throwing) === JSON.stringify(r.drip) && r.afterThrowing.rejected === "Command nope not found"'
expect "$r" "a command that does not stream settles as invoke does, without pieces" \
  'JSON.stringify(r.notStreaming) === JSON.stringify([{settled:{resolved:"released",type:"string"}}])'
expect "$r" "a refused connection rejects with the relay text and no pieces" \
  'JSON.stringify(r.refused) === JSON.stringify([{settled:{rejected:"Request failed: error sending request for url (http://127.0.0.1:9/x)",type:"string"}}])'
expect "$r" "the argument checks are the bridge's" \
  'r.missing.length === 1 && r.missing[0].settled.rejected === "command http_stream missing required key url"'
expect "$r" "gateway_check is offered to the page" \
  'r.check.resolved === "{\"kind\":\"http\",\"status\":200,\"models\":[]}"'

r=$(bridge_report nul 30)
expect "$r" "a body with a NUL resolves whole" 'r.body.resolved === "abc\u0000def"'
expect "$r" "an error text with a NUL rejects whole" 'r.error.rejected === "HTTP 500: bad\u0000news"'
expect "$r" "pieces with a NUL arrive whole" \
  'r.pieces.filter((e) => "piece" in e).map((e) => e.piece).join("") === "a\u0000b" && r.pieces.at(-1).settled.resolved === "text/plain; charset=utf-8"'
expect "$r" "a command name with a NUL is refused as the whole name" 'r.unknown.rejected === "Command nope\u0000x not found"'
expect "$r" "a NUL does not cut a name down to a command that exists" \
  'r.forgedName.rejected === "Command http_post\u0000x not found"'
harness_close_window
harness_wait_exit 5

# A page busy for 4 s after its first piece of a 64 MiB body: the host's memory must not take in the body meanwhile.
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$APP_PID/status"; }
harness_start_app "$QUELO_BRIDGE_PROBE" slow "$SERVER_URL"
harness_wait_window
harness_wait_output '^title: slow-busy:' 30 >/dev/null
before=$(rss_kib)
sleep 3
after=$(rss_kib)
echo "# host RSS while the page is busy: $before KiB, 3 s later $after KiB"
# Under the sanitizer freed memory stays in its quarantine, so the figure means nothing there.
if [[ -z ${QUELO_SANITIZED:-} ]]; then
  check "the host holds the body back while the page is busy (RSS grew $((after - before)) KiB)" \
    [ $((after - before)) -lt 24576 ]
fi
r=$(bridge_report slow 60)
expect "$r" "the page still gets the whole body, then the settlement" \
  'r.length === 64 * 1024 * 1024 && r.outcome.resolved === "text/plain"'
harness_close_window
harness_wait_exit 5

harness_start_app "$QUELO_BRIDGE_PROBE" reload "$SERVER_URL"
harness_wait_window
r=$(bridge_report reload 30)
expect "$r" "the old document got its pieces until it reloaded" 'r.old.filter((e) => "piece" in e).length >= 3'
expect "$r" "nothing reached the old document after the new one loaded" 'r.late === 0'
expect "$r" "the host dropped the transfer" \
  'JSON.parse(r.status.resolved).closedEarly === true && JSON.parse(r.status.resolved).ticks < 60'
harness_close_window
harness_wait_exit 5

harness_finish
