#!/usr/bin/env bash
# Serves dist/ on http://localhost:1420/ for the development build (cmake -DQUELO_DEV_SERVER=ON), which loads the
# page from here instead of its embedded copy: edit dist/index.html or a module in dist/modules/ and reload the
# page (no rebuild).
set -euo pipefail
cd "$(dirname "$0")/../dist"
exec python3 -m http.server 1420 --bind 127.0.0.1
