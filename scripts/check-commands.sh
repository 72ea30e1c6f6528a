#!/usr/bin/env bash
# Checks that every external command the build (run), or the build, tests, benchmarks and demo (test) call is on
# the PATH, and names each missing one with the Debian package that brings it. The Windows stage's commands
# (windows) count for test unless QUELO_WINDOWS=0.
#   bash scripts/check-commands.sh run|test
set -uo pipefail
mode=${1:-test}

# command  package  needed for
commands="
cmake                        cmake                       run
ninja                        ninja-build                 run
c++                          build-essential             run
pkg-config                   pkg-config                  run
Xvfb                         xvfb                        test
xvfb-run                     xvfb                        test
xauth                        xauth                       test
openbox                      openbox                     test
xprop                        x11-utils                   test
xwininfo                     x11-utils                   test
xdotool                      xdotool                     test
strace                       strace                      test
import                       imagemagick                 test
convert                      imagemagick                 test
dbus-daemon                  dbus                        test
dbus-run-session             dbus                        test
dbus-launch                  dbus-x11                    test
gnome-keyring-daemon         gnome-keyring               test
secret-tool                  libsecret-tools             test
chromium                     chromium                    test
node                         nodejs                      test
npm                          npm                         test
file                         file                        test
dpkg-deb                     dpkg                        test
dpkg-shlibdeps               dpkg-dev                    test
cpack                        cmake                       test
objdump                      binutils                    test
strip                        binutils                    test
clang                        clang                       test
clang++                      clang                       test
cpp                          cpp                         test
x86_64-w64-mingw32-windres   binutils-mingw-w64-x86-64   test
x86_64-w64-mingw32-dlltool   binutils-mingw-w64-x86-64   windows
ccache                       ccache                      windows
x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix  windows
x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix  windows
wine                         wine                        windows
makensis                     nsis                        windows
dpkg-source                  dpkg-dev                    windows
desktop-file-validate        desktop-file-utils          test
appstreamcli                 appstream                   test
taskset                      util-linux                  test
unshare                      util-linux                  test
ip                           iproute2                    test
espeak-ng                    espeak-ng                   test
flock                        util-linux                  test
timeout                      coreutils                   test
"

absent=0
while read -r command package needed_for; do
  [[ -z $command ]] && continue
  [[ $mode == test || $needed_for == run ]] || continue
  # The Windows stage's tools, unless the stage is left out (QUELO_WINDOWS=0, see scripts/test.sh).
  [[ $needed_for != windows || ${QUELO_WINDOWS:-1} != 0 ]] || continue
  if ! command -v "$command" >/dev/null 2>&1; then
    echo "setup: missing command '$command' (Debian package $package)" >&2
    absent=$((absent + 1))
  fi
done <<<"$commands"
((absent == 0)) || { echo "setup: $absent command(s) missing" >&2; exit 1; }
