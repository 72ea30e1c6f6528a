#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks its file list and declared dependencies, installs it with
# apt, finds `quelo` on the PATH and behind its desktop entry, and removes it again.
#
#   debian-package.sh <build dir> <quelo|none>
#
# Exits 77 (skipped) when it cannot run here: no program built yet, or not root. A quelo package installed
# before the test starts is left alone, and the test fails so that the leftover is seen.
set -euo pipefail
build_dir=$(realpath "$1")
program_built=$2
app_id=com.morvelan.quelo

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $program_built == quelo ]] || skip "the build has no quelo program yet"
[[ $(id -u) -eq 0 ]] || skip "installing a package needs root"

# Package tests of several build trees on one machine share /usr and the dpkg database: one at a time.
exec 9>/tmp/quelo-debian-package-test.lock
flock -w 300 9 || fail "another package test held the lock for 5 minutes"

if dpkg-query -W -f='${Status}' quelo 2>/dev/null | grep -q 'install ok installed'; then
  fail "a quelo package is already installed on this machine; remove it (apt-get remove quelo) and run again"
fi

scratch=$(mktemp -d)
installed=0
cleanup() {
  if ((installed)); then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 quelo >/dev/null 2>&1 ||
      dpkg -r quelo >/dev/null 2>&1 || echo "cleanup: could not remove quelo" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

echo "== building the package"
SECONDS=0
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$scratch"/quelo_1.0.0_*.deb)
[[ -f ${debs[0]} && ${#debs[@]} -eq 1 ]] || fail "expected one quelo_1.0.0_<arch>.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

echo "== file list"
expected_files="./usr/bin/quelo
./usr/bin/quelo-invoke
./usr/lib/quelo/libquelo-engine-webkitgtk.so
./usr/lib/quelo/web-process/libquelo_bridge_channel_extension.so
./usr/share/applications/$app_id.desktop
./usr/share/icons/hicolor/128x128/apps/$app_id.png
./usr/share/icons/hicolor/256x256/apps/$app_id.png
./usr/share/icons/hicolor/32x32/apps/$app_id.png
./usr/share/icons/hicolor/scalable/apps/$app_id.svg
./usr/share/metainfo/$app_id.metainfo.xml"
actual_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
if [[ $actual_files != "$expected_files" ]]; then
  diff <(echo "$expected_files") <(echo "$actual_files") || true
  fail "the package's files differ from the expected list (- expected, + packaged)"
fi
dpkg-deb -c "$deb" | grep -E ' \./usr/bin/quelo$' | grep -q '^-rwxr-xr-x' || fail "usr/bin/quelo is not executable"

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == quelo ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == 1.0.0 ]] || fail "Version is '$(field Version)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ $(field Description | head -n1) == "Quelo - AI Avatar Companion" ]] ||
  fail "Description begins '$(field Description | head -n1)'"
depends=$(field Depends)
echo "Depends: $depends"
declared=$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | sort -u)

# Every library that the program or its modules (the WebKitGTK engine, the web-process one) load must come from a
# package that Depends names.
dpkg-deb -x "$deb" "$scratch/root"
needed=""
while IFS= read -r -d '' file; do
  [[ $(head -c4 "$file" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] || continue
  needed+=$'\n'$(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }')
done < <(find "$scratch/root" -type f -print0)
needed=$(sort -u <<<"$needed" | sed '/^$/d')
[[ -n $needed ]] || fail "the packaged programs link no shared libraries?"
library_cache=$(ldconfig -p)
for soname in $needed; do
  path=$(awk -v so="$soname" '$1 == so && /x86-64/ { print $NF }' <<<"$library_cache" | head -n1)
  [[ -n $path ]] || fail "$soname is not known to ldconfig"
  owner=""
  for candidate in "$path" "$(realpath "$path")" "${path#/usr}" "/usr${path}"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | sed -n '1s/:.*//p') && [[ -n $owner ]] && break
  done
  [[ -n $owner ]] || fail "no package owns $path"
  grep -qxF "$owner" <<<"$declared" || fail "$soname comes from $owner, which Depends does not name"
done
grep -qx 'libwebkit2gtk-4.1-0' <<<"$declared" || fail "Depends does not name libwebkit2gtk-4.1-0"
recommends=$(field Recommends)
echo "Recommends: $recommends"
# The avatar's live media: a Chromium-family browser, or WebKitGTK's GStreamer plugins for H.264 and AAC.
for wanted in 'chromium | google-chrome-stable' gstreamer1.0-plugins-bad gnome-keyring; do
  grep -qF "$wanted" <<<"$recommends" || fail "Recommends does not name $wanted"
done

echo "== installing with apt"
installed=1
# What it recommends is the user's choice and stays off the test machine.
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=120 "$deb" \
  >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "apt-get install failed"; }
hash -r
on_path=$(command -v quelo) || fail "quelo is not on the PATH after installing"
[[ $on_path == /usr/bin/quelo ]] || fail "quelo on the PATH is $on_path, not the packaged /usr/bin/quelo"
for file in $(dpkg -L quelo); do
  [[ -f $file && $(head -c4 "$file" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] || continue
  ! ldd "$file" | grep 'not found' || fail "$file misses libraries once installed"
done

# The installed program loads its WebKitGTK engine from /usr/lib/quelo before it opens a display: without one it
# gets as far as saying so, which it could not with the module missing.
start_output=$(env -u DISPLAY -u WAYLAND_DISPLAY QUELO_ENGINE=webkitgtk HOME="$scratch/home" \
  XDG_DATA_HOME="$scratch/home/data" XDG_CACHE_HOME="$scratch/home/cache" XDG_CONFIG_HOME="$scratch/home/config" \
  timeout 60 /usr/bin/quelo 2>&1) && fail "the installed quelo started without a display"
grep -qx "error while running the application: cannot open a display" <<<"$start_output" ||
  fail "the installed quelo on WebKitGTK without a display said: $start_output"

desktop=/usr/share/applications/$app_id.desktop
[[ -f $desktop ]] || fail "$desktop was not installed"
desktop-file-validate "$desktop" || fail "the installed desktop entry does not validate"
exec_line=$(grep -m1 '^Exec=' "$desktop") || fail "the desktop entry has no Exec line"
exec_program=${exec_line#Exec=}
exec_program=${exec_program%% *}
[[ $(command -v "$exec_program") == "$on_path" ]] || fail "the desktop entry starts '$exec_program', not $on_path"
icon_name=$(grep -m1 '^Icon=' "$desktop" | cut -d= -f2)
[[ -f /usr/share/icons/hicolor/256x256/apps/$icon_name.png ]] || fail "no hicolor icon named '$icon_name'"

echo "== removing"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 quelo >"$scratch/remove.log" 2>&1 ||
  { cat "$scratch/remove.log"; fail "apt-get remove failed"; }
installed=0
hash -r
! command -v quelo >/dev/null || fail "quelo is still on the PATH after removing: $(command -v quelo)"
[[ ! -e $desktop ]] || fail "$desktop is left behind"
dpkg-query -W -f='${Status}' quelo 2>/dev/null | grep -q 'install ok installed' && fail "dpkg still lists quelo"
echo "package installed, found and removed (${SECONDS}s)"
