#!/usr/bin/env bash
# Checks the README's two commands on a fresh Debian 12 machine: builds a minimal Debian 12 root with debootstrap
# in a temporary folder, clones the current commit into it (with ../shared beside it), and inside it, as root:
#   1. `bash scripts/run.sh` under xvfb-run with a window manager must paint a window (a screenshot with more than
#      a few colours), which is then closed; the display and screenshot tools (scripts/packages/window-check.txt)
#      are the check's own;
#   2. `bash scripts/test.sh` must end with "N passed, 0 failed".
# Such a system has Debian's own Node.js, no compiler and no git. Of this machine only its apt sources (the
# mirror), its apt network settings and its certificate trust (extra CAs, npm's configuration and the CA variables)
# go into the root. Ends with one result line. Needs root; takes half an hour or more. Not part of the test run.
#   bash scripts/fresh-machine-check.sh          (QUELO_FRESH_KEEP=1 keeps the root file system afterwards)
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/scripts/lib.sh"
# Everything but the final result line goes to stderr.
say() { warn "$@"; }
need_root "debootstrap, chroot, mounts"
release=bookworm

mapfile -t host_tools < <(package_names "$(package_list fresh-machine)")
apt_install "${host_tools[@]}" >&2 || { say "could not install ${host_tools[*]}"; exit 1; }

# The machine's Debian sources, one "URI SUITE COMPONENTS" line each, from both the one-line and the deb822 form.
debian_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                       line = $i " " $(i + 1); for (j = i + 2; j <= NF; j++) line = line " " $j; print line }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk 'function flush() { if (types ~ /(^| )deb( |$)/ && enabled != "no")
                              { n = split(uris, u, " "); m = split(suites, s, " ");
                                for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) print u[a] " " s[b] " " comps }
                            types = uris = suites = comps = ""; enabled = "" }
         /^[ \t]*#/ { next }
         /^[ \t]*$/ { flush(); next }
         { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "");
           if (key == "types") types = $0; else if (key == "uris") uris = $0;
           else if (key == "suites") suites = $0; else if (key == "components") comps = $0;
           else if (key == "enabled") enabled = tolower($0) }
         END { flush() }' "$file"
  done
}
mapfile -t sources < <(debian_sources | awk -v r="$release" '$2 ~ "^" r "(-updates|-security|/updates)?$"' | sort -u)
mirror=$(printf '%s\n' "${sources[@]}" | awk -v r="$release" '$2 == r { print $1; exit }')
[[ -n $mirror ]] || { say "no $release source in /etc/apt/sources.list or /etc/apt/sources.list.d"; exit 1; }

work=$(mktemp -d /var/tmp/quelo-fresh-machine.XXXXXX)
root=$work/root
logs=$repo/build/fresh-machine
mkdir -p "$logs"
mounted=()

# Ends whatever still runs inside the root (only processes this check started live there), then unmounts.
cleanup() {
  local proc pid
  for proc in /proc/[0-9]*; do
    [[ $(readlink "$proc/root" 2>/dev/null) == "$root" ]] || continue
    pid=${proc#/proc/}
    kill -9 "$pid" 2>/dev/null
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" 2>/dev/null || say "could not unmount ${mounted[i]}"
  done
  if findmnt -rn -o TARGET | grep -q "^$root"; then
    say "something is still mounted under $root; leaving $work in place"
  elif [[ -n ${QUELO_FRESH_KEEP:-} ]]; then
    say "kept the root file system in $root"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

stage_start=$SECONDS
timing() { echo "time $1: $((SECONDS - stage_start)) s" | tee -a "$logs/times.txt" >&2; stage_start=$SECONDS; }
: >"$logs/times.txt"

say "debootstrap $release from $mirror into $root"
# Downloaded packages are kept between runs (only the download: every run unpacks a new root).
cache=/var/cache/quelo-fresh-machine/debootstrap
mkdir -p "$cache"
debootstrap --variant=minbase --cache-dir="$cache" "$release" "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
  { tail -n 30 "$logs/debootstrap.log"; say "debootstrap failed"; exit 1; }
timing debootstrap

# The mirror and the machine's network settings for apt, and its certificate trust; nothing else of the machine.
: >"$root/etc/apt/sources.list"
for source in "${sources[@]}"; do echo "deb $source" >>"$root/etc/apt/sources.list"; done
for conf in /etc/apt/apt.conf.d/*; do
  grep -qE '^\s*Acquire::' "$conf" 2>/dev/null && cp "$conf" "$root/etc/apt/apt.conf.d/"
done
mkdir -p "$root/usr/local/share/ca-certificates"
cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/" 2>/dev/null
[[ -f /etc/npmrc ]] && cp /etc/npmrc "$root/etc/npmrc"
environment=(HOME=/root LANG=C.UTF-8 TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for name in NODE_EXTRA_CA_CERTS SSL_CERT_FILE CURL_CA_BUNDLE; do
  [[ -n ${!name:-} ]] && environment+=("$name=${!name}")
done

# The project as a fresh clone of the current commit, with ../shared beside it.
commit=$(git -C "$repo" rev-parse HEAD)
mkdir -p "$root/root/quelo"
git clone -q --no-local "$repo" "$root/root/quelo/quelo" && git -C "$root/root/quelo/quelo" checkout -q "$commit" ||
  { say "could not clone $commit"; exit 1; }
[[ -d $repo/../shared ]] && cp -r "$repo/../shared" "$root/root/quelo/shared"
say "cloned $commit"

mount -t proc proc "$root/proc" && mounted+=("$root/proc") || { say "cannot mount /proc"; exit 1; }
mount -t sysfs sysfs "$root/sys" && mounted+=("$root/sys") || { say "cannot mount /sys"; exit 1; }
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounted+=("$root/dev") ||
  { say "cannot mount /dev"; exit 1; }
mountpoint -q "$root/dev/pts" || { mount -t devpts devpts "$root/dev/pts" && mounted+=("$root/dev/pts"); }

inside() { chroot "$root" /usr/bin/env -i "${environment[@]}" bash -c "cd /root/quelo/quelo && $1"; }

# 1. The run command reaches a painted window. The display, window manager and screenshot tools are the check's
# own, so the run command still has to bring everything the build and the app need by itself.
say "run command (log: $logs/run.log)"
inside 'script_name=fresh-machine-check && source scripts/lib.sh &&
        apt_install $(package_names "$(package_list window-check)")' >"$logs/window-tools.log" 2>&1 ||
  { tail -n 20 "$logs/window-tools.log"; say "could not install the window check's tools"; }
inside 'xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- bash scripts/fresh-machine-window.sh' \
  >"$logs/run.log" 2>&1
window=$(grep -E '^window: ' "$logs/run.log" | tail -n1)
window=${window:-window: no result (see $logs/run.log)}
timing "run command"

# 2. The test command.
say "test command (log: $logs/test.log)"
inside 'bash scripts/test.sh' >"$logs/test.log" 2>&1
tests=$(tail -n 5 "$logs/test.log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n1)
tests=${tests:-no result line (see $logs/test.log)}
grep -E '^stage [a-z]+: [0-9]+ s$' "$logs/test.log" | sed 's/^/  /' >&2
timing "test command"

echo "fresh Debian 12: test command: $tests; run command: $window"
[[ $tests =~ ^[0-9]+\ passed,\ 0\ failed$ && $window =~ ^window:\ painted.*exit\ status\ 0$ ]]
