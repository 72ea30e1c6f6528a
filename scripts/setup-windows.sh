#!/usr/bin/env bash
# Installs what building and testing the Windows program needs on this Debian machine: the MinGW-w64
# cross compiler, Wine, NSIS, the WebView2 SDK (restored from NuGet with the .NET SDK), and the third-party
# libraries cross-built from Debian's source packages. The libraries are cached outside the clone, keyed by
# their source versions, so a second run only checks and returns quickly.
#
# The Debian packages are listed in scripts/packages/windows.txt. Writes where everything is to
# <cache>/windows.env (read by build-windows.sh and test-windows.sh).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
source scripts/lib.sh
ROOT=$PWD

CACHE=${QUELO_WIN_CACHE:-/var/cache/quelo-win}
WEBVIEW2_VERSION=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' \
  packaging/windows/webview2-sdk/restore.csproj)
JOBS=2
NICE="nice -n 15"
started=$(date +%s)

install_packages() {
  local wanted
  mapfile -t wanted < <(package_names "$(package_list windows)")
  apt_install "${wanted[@]}"
}

# Source entries made from the machine's own binary entries, so the sources come from the same mirror.
enable_source_entries() {
  local list=/etc/apt/sources.list.d/quelo-win-sources.sources
  [[ -f $list ]] && return 0
  local made=""
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file && $file != "$list" ]] || continue
    grep -q '^URIs:.*debian' "$file" || continue
    made+=$(sed 's/^Types:.*/Types: deb-src/' "$file")$'\n\n'
  done
  if [[ -f /etc/apt/sources.list ]]; then
    local lines
    lines=$(grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' || true)
    [[ -n $lines ]] && echo "$lines" | as_root tee /etc/apt/sources.list.d/quelo-win-sources.list >/dev/null
  fi
  [[ -n $made ]] && printf '%s' "$made" | as_root tee "$list" >/dev/null
  as_root apt-get -o DPkg::Lock::Timeout=900 update -q
}

# The versions of a source package that the apt sources list, newest first.
source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -r -V
}

# Unpacks one version of a source package into a fresh folder; fails when the mirror cannot serve it. apt has
# already checked the files against the signed index, so dpkg-source need not look for the uploader's key.
fetch_source() {
  local package=$1 version=$2 work=$3
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get source -q --download-only --only-source "$package=$version" >/dev/null 2>&1 &&
    dpkg-source --no-check -x ./*.dsc src >/dev/null)
}

build_brotli() {
  local version=$1 prefix=$2 work=$3
  local src=$work/src
  $NICE cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBROTLI_DISABLE_TESTS=ON >/dev/null
  $NICE cmake --build "$work/build" -j$JOBS --target brotlidec-static brotlicommon-static >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include"
  cp -r "$src/c/include/brotli" "$prefix/include/"
  cp "$work/build/libbrotlidec-static.a" "$prefix/lib/libbrotlidec.a"
  cp "$work/build/libbrotlicommon-static.a" "$prefix/lib/libbrotlicommon.a"
}

build_curl() {
  local version=$1 prefix=$2 work=$3
  local src=$work/src
  # curl's own CMake build: its Windows check cache spares the hundreds of compile probes that autotools
  # runs one by one. Only what the relay needs: static libcurl, HTTP(S) over Schannel, the system's resolver
  # threads, no compression (the relay asks for none), no IDN (the relay converts host names itself). No
  # emulator: nothing of curl's is run while it is built.
  $NICE cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_ENABLE_SSL=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DENABLE_THREADED_RESOLVER=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNIX_SOCKETS=OFF -DPICKY_COMPILER=OFF >/dev/null
  $NICE cmake --build "$work/build" -j$JOBS --target libcurl >/dev/null
  $NICE cmake --install "$work/build" >/dev/null
}

# cpp-httplib for the tests' loopback peers: the source package holds the upstream header with its
# implementation (Debian's binary package splits it off into a Linux library).
build_cpp_httplib() {
  local version=$1 prefix=$2 work=$3
  mkdir -p "$prefix/include"
  cp "$work/src/httplib.h" "$prefix/include/"
}

# GoogleTest for the unit tests under Wine, from the sources of Debian's googletest package (/usr/src).
build_googletest() {
  local version=$1 prefix=$2 work=$3
  $NICE cmake -S /usr/src/googletest -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF >/dev/null
  $NICE cmake --build "$work/build" -j$JOBS >/dev/null
  $NICE cmake --install "$work/build" >/dev/null
}

# Builds from the sources of an installed package (no download), unless the cache holds that version.
cached_build_from_installed() {
  local package=$1 builder=$2
  local version; version=$(dpkg-query -W -f='${Version}' "$package")
  local prefix="$CACHE/$package-$version"
  if [[ ! -f $prefix/.built ]]; then
    say "cross-building $package $version (first run only)" >&2
    local work="$CACHE/work/$package" t0; t0=$(date +%s)
    rm -rf "$prefix" "$work" && mkdir -p "$work"
    "$builder" "$version" "$prefix" "$work" >&2
    touch "$prefix/.built"
    rm -rf "$work"
    say "$package $version built in $(($(date +%s) - t0)) s" >&2
  fi
  echo "$prefix"
}

# Builds one library unless the cache already holds a build of a version the apt sources list. The newest
# version that the mirror serves is built (a security update's file can be missing from a mirror).
cached_build() {
  local package=$1 builder=$2
  local versions; versions=$(source_versions "$package")
  [[ -n $versions ]] || { say "no source package $package in the apt sources" >&2; return 1; }
  local version
  for version in $versions; do
    [[ -f $CACHE/$package-$version/.built ]] && { echo "$CACHE/$package-$version"; return 0; }
  done
  local work="$CACHE/work/$package"
  for version in $versions; do
    fetch_source "$package" "$version" "$work" || continue
    local prefix="$CACHE/$package-$version"
    say "cross-building $package $version (first run only)" >&2
    rm -rf "$prefix"
    local t0; t0=$(date +%s)
    "$builder" "$version" "$prefix" "$work" >&2
    touch "$prefix/.built"
    rm -rf "$work"
    say "$package $version built in $(($(date +%s) - t0)) s" >&2
    echo "$prefix"
    return 0
  done
  say "the mirror serves no version of the source package $package" >&2
  return 1
}

restore_webview2_sdk() {
  local target="$CACHE/webview2-$WEBVIEW2_VERSION"
  if [[ ! -f $target/.restored ]]; then
    rm -rf "$target"
    mkdir -p "$target/project"
    cp "$ROOT/packaging/windows/webview2-sdk/restore.csproj" "$target/project/"
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
      dotnet restore "$target/project/restore.csproj" --packages "$target/packages" >/dev/null
    local package; package=$(find "$target/packages" -maxdepth 2 -ipath "*microsoft.web.webview2/$WEBVIEW2_VERSION")
    [[ -f $package/build/native/include/WebView2.h ]] || { say "the WebView2 package has no WebView2.h" >&2; return 1; }
    ln -sfn "$package" "$target/sdk"
    touch "$target/.restored"
  fi
  echo "$target/sdk"
}

install_packages
if ! command -v dotnet >/dev/null; then
  say "skipped, no .NET SDK to restore the WebView2 SDK with"
  exit 0
fi
as_root mkdir -p "$CACHE"
enable_source_entries
webview2=$(restore_webview2_sdk)
brotli=$(cached_build brotli build_brotli)
curl=$(cached_build curl build_curl)
googletest=$(cached_build_from_installed googletest build_googletest)
httplib=$(cached_build cpp-httplib build_cpp_httplib)
cat >"$CACHE/windows.env" <<EOF
QUELO_WIN_WEBVIEW2=$webview2
QUELO_WIN_BROTLI=$brotli
QUELO_WIN_CURL=$curl
QUELO_WIN_GOOGLETEST=$googletest
QUELO_WIN_HTTPLIB=$httplib
EOF
say "ready in $(($(date +%s) - started)) s"
