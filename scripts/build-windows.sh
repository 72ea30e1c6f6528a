#!/usr/bin/env bash
# Cross-builds the Windows program into build-win/ (quelo.exe with WebView2Loader.dll beside it) from the
# libraries that scripts/setup-windows.sh prepared. Extra arguments go to the configure step.
#   BUILD_DIR=build-win  QUELO_WIN_TESTS=ON (also build the tests, run under Wine by test-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
ROOT=$PWD
OUT=${BUILD_DIR:-build-win}
CACHE=${QUELO_WIN_CACHE:-/var/cache/quelo-win}
TRIPLET=x86_64-w64-mingw32
[[ -f $CACHE/windows.env ]] || { say "run scripts/setup-windows.sh first"; exit 1; }
# shellcheck source=/dev/null
source "$CACHE/windows.env"
launcher=()
# A compiler cache, with paths taken relative to the clone, lets a fresh clone reuse an earlier clone's objects.
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$ROOT
fi

# The build-time tools run here, so they come from a native build.
tools="$OUT/host-tools"
if [[ ! -f $tools/build.ninja ]]; then
  cmake -S . -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELO_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
fi
nice -n 10 cmake --build "$tools" -j2 --target quelo_embed_page quelo_ico_first_image >/dev/null

# What pkg-config tells the cross build: the cached libraries, and icu.dll through an import library made from
# the list of ICU functions the program calls. ICU's C headers do not depend on the platform they were
# installed for, so Debian's (libicu-dev, the same ICU 72) serve, copied so that the cross compiler never
# searches /usr/include.
deps="$ROOT/$OUT/deps"
mkdir -p "$deps/pkgconfig" "$deps/lib" "$deps/json/include" "$deps/icu/include"
# Copies keep their files' times, so that a second run rebuilds nothing.
[[ $deps/lib/libicu.dll.a -nt src/platform/windows/icu.def ]] ||
  $TRIPLET-dlltool -d src/platform/windows/icu.def -l "$deps/lib/libicu.dll.a"
rm -rf "$deps/icu/include/unicode" && cp -a /usr/include/unicode "$deps/icu/include/"
cat >"$deps/pkgconfig/icu-uc.pc" <<PC
Name: icu-uc
Description: ICU's C API from the system's icu.dll
Version: system
Cflags: -I$deps/icu/include -DU_DISABLE_RENAMING=1 -DU_SHOW_CPLUSPLUS_API=0
Libs: -L$deps/lib -licu
PC
cat >"$deps/pkgconfig/icu-i18n.pc" <<PC
Name: icu-i18n
Description: ICU's C API from the system's icu.dll
Version: system
Requires: icu-uc
Cflags:
Libs:
PC
cat >"$deps/pkgconfig/libcurl.pc" <<PC
Name: libcurl
Description: libcurl with Schannel, cross-built
Version: cached
Cflags: -I$QUELO_WIN_CURL/include -DCURL_STATICLIB
Libs: -L$QUELO_WIN_CURL/lib -lcurl -lbcrypt -lsecur32 -lcrypt32 -liphlpapi -lws2_32 -ladvapi32
PC
cat >"$deps/pkgconfig/libbrotlidec.pc" <<PC
Name: libbrotlidec
Description: Brotli decoder, cross-built
Version: cached
Cflags: -I$QUELO_WIN_BROTLI/include
Libs: -L$QUELO_WIN_BROTLI/lib -lbrotlidec -lbrotlicommon
PC
# cpp-httplib (the tests' loopback peers) is one header; Winsock is its network.
cat >"$deps/pkgconfig/cpp-httplib.pc" <<PC
Name: cpp-httplib
Description: cpp-httplib over Winsock
Version: system
Cflags: -I$QUELO_WIN_HTTPLIB/include
Libs: -lws2_32
PC
# The JSON library is headers only: a copy, so that the cross compiler never searches /usr/include.
rm -rf "$deps/json/include/nlohmann" && cp -a /usr/include/nlohmann "$deps/json/include/"
cat >"$deps/json/nlohmann_jsonConfig.cmake" <<CFG
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$deps/json/include")
endif()
set(nlohmann_json_FOUND TRUE)
CFG

if [[ ! -f $OUT/build.ninja ]]; then
  cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" \
    -DQUELO_WEBVIEW2_SDK="$QUELO_WIN_WEBVIEW2/build/native" -DQUELO_WIN_PKGCONFIG_DIR="$deps/pkgconfig" \
    -DQUELO_WIN_JSON_CONFIG_DIR="$deps/json" -DQUELO_HOST_TOOLS_DIR="$ROOT/$tools" \
    -DQUELO_BUILD_TESTS="${QUELO_WIN_TESTS:-OFF}" -DGTest_DIR="$QUELO_WIN_GOOGLETEST/lib/cmake/GTest" \
    -DQUELO_WERROR=ON "$@"
fi
nice -n 10 cmake --build "$OUT" -j2
say "$OUT/src/host/quelo.exe ($(stat -c %s "$OUT/src/host/quelo.exe") bytes)"
