# Helpers shared by the bridge, link and token host tests. Source after harness.sh.

# The JSON that the probe page put in its title after "title: <tag>:".
bridge_report() {
  local line
  line=$(harness_wait_output "^title: ($1|nobridge|error):" "${2:-60}") || return 1
  [[ $line == "title: $1:"* ]] || { echo "probe said: $line" >&2; return 1; }
  printf '%s' "${line#title: $1:}"
}

# expect REPORT "what" 'JS expression over r': one check on the parsed report.
expect() {
  local report=$1 what=$2 expression=$3
  check "$what" node -e '
    const r = JSON.parse(process.argv[1]);
    if (!('"$expression"')) { console.error("  report: " + process.argv[1]); process.exit(1); }' "$report"
}

window_above() { xprop -id "$APP_WINDOW" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_ABOVE; }
window_not_above() { ! window_above; }
window_geometry() { xwininfo -id "$APP_WINDOW" | grep -E 'Absolute upper-left|Width|Height|Map State' | tr -s ' ' | tr '\n' ';'; }

# Starts the bridge tests' local server (bridge_server.mjs); sets SERVER_URL.
start_bridge_server() {
  local port_file="$HARNESS_DIR/port"
  node "$(dirname "${BASH_SOURCE[0]}")/bridge_server.mjs" "$port_file" &
  HARNESS_PIDS+=($!)
  harness_poll 60 test -s "$port_file" || { harness_fail "the local server did not start"; return 1; }
  SERVER_URL="http://127.0.0.1:$(cat "$port_file")"
}
