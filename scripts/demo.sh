#!/usr/bin/env bash
# Runs Quelo against the stand-in gateway and stand-in avatar, with a throw-away profile, so it can be tried
# without an account anywhere. In the wizard, type any avatar ID and keep the default gateway address.
# The stand-in avatar streams its picture and voice over WebRTC as real ones do, so it needs an engine with WebRTC
# (Quelo's Chromium engine, which it picks wherever Chromium is installed; on WebKitGTK the avatar area says plainly
# that it cannot play); QUELO_DEMO_WIDGET=scripted gives the stand-in that needs
# nothing from the engine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
bash scripts/build.sh
cmake --build build --target quelo_standins_host -j2

avatar_port=$(grep -oP '(?<=QUELO_STANDIN_AVATAR_PORT:STRING=)\d+' build/CMakeCache.txt || echo 47871)
profile=$(mktemp -d)
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$profile"; }
trap cleanup EXIT

node tests/fixtures/gateway.mjs --port 18789 --piece 12 --delay 40 & pids+=($!)
widget_mode=()
[[ ${QUELO_DEMO_WIDGET:-webrtc} == scripted ]] && widget_mode=(--scripted)
node tests/fixtures/avatar-service.mjs --port "$avatar_port" "${widget_mode[@]}" & pids+=($!)
# The stand-in's call runs over loopback, which a browser's WebRTC leaves out unless told (the service lets only
# loopback candidates through its signalling); mDNS names would hide those candidates.
export QUELO_BROWSER_ARGS="${QUELO_BROWSER_ARGS:-} --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns"
XDG_DATA_HOME="$profile" ./build/tests/host/quelo_standins_host
