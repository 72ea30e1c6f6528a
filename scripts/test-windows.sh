#!/usr/bin/env bash
# Tests the Windows program under Wine: builds it with its test programs (scripts/build-windows.sh), then runs
# the Win32 checks of the platform backend, the start without a WebView2 runtime, and the installer's
# per-user install and uninstall. Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.." || exit
# One virtual display for the whole run: Wine's desktop process, started with the prefix, must outlive each
# program (a display per program left the next one waiting forever for a desktop that had gone).
if [[ -z ${QUELO_WIN_DISPLAY:-} ]]; then
  export QUELO_WIN_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
source scripts/lib.sh
source scripts/results.sh
ROOT=$PWD
OUT=${BUILD_DIR:-build-win}
CACHE=${QUELO_WIN_CACHE:-/var/cache/quelo-win}

pass() { echo "ok - $1"; add_result "$(result_line 1 0)"; }
fail() { echo "not ok - $1${2:+: $2}"; add_failure; }
finish() { total_result; exit $?; }

if ! command -v dotnet >/dev/null || [[ ! -f $CACHE/windows.env ]]; then
  say "skipped, no .NET SDK or no scripts/setup-windows.sh run to bring the WebView2 SDK"
  finish
fi
if ! QUELO_WIN_TESTS=ON bash scripts/build-windows.sh >"$ROOT/$OUT.log" 2>&1 &&
   ! { [[ -f $OUT/build.ninja ]] && nice -n 10 cmake --build "$OUT" -j2 >>"$ROOT/$OUT.log" 2>&1; }; then
  tail -n 30 "$ROOT/$OUT.log"
  fail "the Windows program builds" "see $OUT.log"
  finish
fi
pass "the Windows program and its test programs build with warnings as errors"
if nice -n 10 cmake --build "$OUT" -j2 --target installer >>"$ROOT/$OUT.log" 2>&1; then
  pass "the installer builds"
else
  fail "the installer builds" "see $OUT.log"
fi

# A fresh Wine prefix for each run, without the Mono and Gecko prompts; a virtual display for the windows.
export WINEPREFIX="$ROOT/$OUT/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
WINE=$(command -v wine || echo /usr/lib/wine/wine64)
# Each Windows program gets a deadline, so that a hang fails the stage instead of holding the test run; at the
# end the prefix's background processes are stopped, or they would keep the run's output pipe open.
run_wine() { timeout 600 "$WINE" "$@"; }
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
trap '"$WINESERVER" -k >/dev/null 2>&1' EXIT
run_wine wineboot -i >/dev/null 2>&1
# Wine has no icu.dll, which Windows 10 1903 and later carry: a stand-in whose functions all fail lets the
# programs that import it start.
cp "$OUT/tests/windows/icu.dll" "$WINEPREFIX/drive_c/windows/system32/"

# The Win32 checks print TAP lines of their own.
while IFS= read -r line; do
  case $line in
    "ok - "*) pass "${line#ok - }" ;;
    "not ok - "*) fail "${line#not ok - }" ;;
    *) echo "$line" ;;
  esac
done < <(run_wine "$OUT/tests/windows/quelo_platform_probe.exe" 2>&1 | tr -d '\r')

# The platform-independent unit tests, the relay against loopback peers among them. What needs ICU to work
# (charset decoding, international host names, the link scope's patterns) stays with the Linux run: the
# stand-in icu.dll has none of it.
needs_icu="*LinkScope.*:*LinkOpener.*:Dispatch.OpenHandsOffAddressesInScopeAndRefusesTheRest:*LinkScopeHostile.*"
needs_icu+=":*LinkScopeRefuses.*:*Utf8Body.*:*Utf8BodyExhaustive.*:*BodyDecoderReads.*:*RelayCharset.*"
needs_icu+=":*HttpStreamSplit.*:*UrlHostSerialisation.*:UrlParser.*:*RelayGuardRefuses.*"
echo "skipped under Wine: the unit tests that need ICU to work (charsets, IDNA, link scope), as Wine has no icu.dll"
unit_passed=0
for program in bridge/bridge_unit_tests commands/quelo_commands_tests net/quelo_net_tests platform/quelo_platform_tests connect_guard/connect_guard_tests \
               hostile/hostile_unit_tests; do
  log="$ROOT/$OUT/$(basename "$program").log"
  timeout 900 "$WINE" "$OUT/tests/unit/$program.exe" --gtest_filter="-$needs_icu" 2>&1 | tr -d '\r' >"$log"
  status=${PIPESTATUS[0]}
  result=$(gtest_result "$log")
  count=${result%% passed*}
  unit_passed=$((unit_passed + count))
  # A program that ran no tests, or ended without its summary, fails like one with a failing test.
  if [[ $status -eq 0 && $result == *", 0 failed" ]]; then
    pass "$(basename "$program") under Wine: $count passed"
  else
    grep '^\[  FAILED  \].*)$' "$log" | head -n 20
    fail "$(basename "$program") under Wine" "status $status, see $log"
  fi
done
echo "unit tests passed under Wine: $unit_passed"

# Wine has no WebView2 runtime: the program must say so and stop with status 101.
exe="$OUT/src/host/quelo.exe"
output=$(timeout 120 "$WINE" "$exe" 2>&1 | tr -d '\r')
status=$?
if [[ $status -eq 101 && $output == *"WebView2 runtime not installed"* ]]; then
  pass "without the WebView2 runtime the program says so and exits with status 101"
else
  fail "without the WebView2 runtime the program says so and exits with status 101" "status $status, said: $output"
fi

# The installer: a per-user install with a Start-menu entry; an uninstall that keeps the profile unless asked.
# Each uninstall check first makes sure there was something installed to remove.
setup=$(compgen -G "$OUT/quelo-*-setup.exe" | head -n1)
if [[ -z $setup ]]; then
  fail "the installer was built" "no quelo-*-setup.exe in $OUT"
else
  appdata=$(run_wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
  local_dir=$(WINEPREFIX=$WINEPREFIX winepath -u "$appdata" 2>/dev/null)
  programs=$(WINEPREFIX=$WINEPREFIX winepath -u "$(run_wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)
  installed() {
    [[ -f $local_dir/Programs/Quelo/quelo.exe && -f $local_dir/Programs/Quelo/WebView2Loader.dll &&
       -f $local_dir/Programs/Quelo/THIRD-PARTY-NOTICES.txt && -f $local_dir/Programs/Quelo/uninstall.exe &&
       -f $programs/Quelo.lnk ]]
  }
  uninstall() {
    run_wine "$local_dir/Programs/Quelo/uninstall.exe" /S "$@" _?="$(WINEPREFIX=$WINEPREFIX winepath -w "$local_dir/Programs/Quelo")" >/dev/null 2>&1
  }
  run_wine "$setup" /S >/dev/null 2>&1
  if installed; then
    pass "the installer puts Quelo in the user's programs folder with a Start-menu entry"
    mkdir -p "$local_dir/com.morvelan.quelo/EBWebView" && echo kept >"$local_dir/com.morvelan.quelo/marker"
    uninstall
    if [[ ! -e $local_dir/Programs/Quelo/quelo.exe && ! -e $programs/Quelo.lnk && -f $local_dir/com.morvelan.quelo/marker ]]; then
      pass "the uninstaller removes the program and keeps the user's profile"
    else
      fail "the uninstaller removes the program and keeps the user's profile"
    fi
  else
    fail "the installer puts Quelo in the user's programs folder with a Start-menu entry"
  fi
  run_wine "$setup" /S >/dev/null 2>&1
  if installed && [[ -d $local_dir/com.morvelan.quelo ]]; then
    uninstall /REMOVEPROFILE
    if [[ ! -e $local_dir/com.morvelan.quelo && ! -e $local_dir/Programs/Quelo/quelo.exe ]]; then
      pass "asked to, the uninstaller removes the user's profile too"
    else
      fail "asked to, the uninstaller removes the user's profile too"
    fi
  else
    fail "asked to, the uninstaller removes the user's profile too" "nothing installed, or no profile to remove"
  fi
fi
finish
