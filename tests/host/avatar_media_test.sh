#!/usr/bin/env bash
# The avatar's picture, voice and voice mode in the real app on Chromium, with the stand-in widget taking a real
# WebRTC call from the stand-in service (e2e_avatar_media.mjs). The whole test (display, session bus, window
# manager, app, service) runs in a network namespace of its own that holds only loopback, so neither end of the
# call can gather a candidate on, or send a packet through, the machine's real interfaces.
if [[ "${QUELO_OWN_NETWORK:-}" != 1 ]]; then
  # As root a new network namespace is enough; otherwise a user namespace maps us to root inside it.
  if [[ $(id -u) == 0 ]]; then own=(-n); else own=(-r -n); fi
  QUELO_OWN_NETWORK=1 unshare "${own[@]}" -- sh -c 'ip link set lo up && exec "$@"' sh bash "$0" "$@"
  status=$?
  # 127: unshare or ip is missing; 1 with no check run: the namespace could not be made.
  ((status == 127)) && echo "avatar_media: unshare and ip (util-linux, iproute2) are needed for a network of its own" >&2
  exit "$status"
fi
source "$(dirname "$0")/harness.sh"
harness_need espeak-ng import xwininfo node || harness_finish
harness_start_display || harness_finish
harness_new_home
source "$(dirname "$0")/e2e_keyring.sh" && start_unlocked_keyring

# The fake microphone plays this once when the widget opens it: a second of silence, a spoken question, silence.
export QUELO_FAKE_MICROPHONE="$HARNESS_DIR/question.wav"
espeak-ng -m -w "$QUELO_FAKE_MICROPHONE" \
  '<speak><break time="1s"/>What is on my calendar today?<break time="3s"/></speak>' ||
  harness_fail "espeak-ng could not make the microphone's words"
export QUELO_STANDIN_WIDGET="${QUELO_STANDIN_WIDGET:-webrtc}"
node "$(dirname "$0")/e2e_avatar_media.mjs" || HARNESS_FAILURES=$((HARNESS_FAILURES + 1))
harness_finish
