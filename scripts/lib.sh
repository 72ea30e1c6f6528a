# shellcheck shell=bash
# Sourced by the scripts in this folder, never run: what each of them would otherwise write out again. Messages
# start with the script's name (set script_name before sourcing to name it otherwise).
#   source scripts/lib.sh

script_name=${script_name:-$(basename "$0" .sh)}
packages_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages

say() { echo "$script_name: $*"; }
warn() { echo "$script_name: $*" >&2; }
die() { warn "$*"; exit 1; }

# Stops the script unless it runs as root; the reason says what needs it.
need_root() {
  [[ $(id -u) -eq 0 ]] || { warn "needs root ($1)"; exit 2; }
}

# Runs a command as root: directly when the script is root, otherwise through sudo.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    die "needs root or sudo for: $*"
  fi
}

# The list file of one stage's packages: run, test, windows, fresh-machine, window-check (scripts/packages/).
package_list() {
  local file=$packages_dir/$1.txt
  [[ -f $file ]] || die "no package list $file"
  echo "$file"
}

# The packages a list installs, one a line: the first word of every line that is not a comment, except the names in
# parentheses, which arrive with another package and are never installed by name.
package_names() {
  awk '/^[[:space:]]*(#|$)/ { next } $1 !~ /^\(/ { print $1 }' "$@"
}

# "command package" for every command a list says its packages give, one a line.
package_commands() {
  awk '/^[[:space:]]*(#|$)/ { next } { package = $1; gsub(/[()]/, "", package); for (i = 2; i <= NF; i++) print $i, package }' "$@"
}

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Installs those of the named Debian packages that are missing, waiting for another apt or dpkg run to finish
# (up to 15 minutes) rather than failing on its lock. Returns at once when all are there.
apt_install() {
  local package missing=()
  for package; do is_installed "$package" || missing+=("$package"); done
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  as_root apt-get -o DPkg::Lock::Timeout=900 update -q &&
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
      --no-install-recommends "${missing[@]}"
}
