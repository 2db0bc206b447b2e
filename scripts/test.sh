#!/usr/bin/env bash
# Installs what is missing, builds everything with the address and
# undefined-behaviour sanitizers, starts a private Firebird server with the
# fixture databases, and runs every test through CTest (the browser tests
# leave their screenshots in test-artifacts/); then the fuzz targets over
# their corpus, and the Windows program with its tests in Wine. Arguments go
# to the Linux ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/test"
"$root/scripts/deps.sh" --tests
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELVORA_SANITIZE=ON >/dev/null
cmake --build "$build" -j 2
# The browser tests drive Debian's Chromium: no browser is downloaded.
(cd "$root/tests/e2e" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

# The Firebird server of this run, on a free loopback port, stopped on every exit.
fb_dir="$build/firebird-server"
fb_port=30517
while (echo >"/dev/tcp/127.0.0.1/$fb_port") 2>/dev/null; do fb_port=$((fb_port + 1)); done
trap '"$root/scripts/firebird-test-server.sh" stop "$fb_dir"' EXIT
"$root/scripts/firebird-test-server.sh" start "$fb_dir" "$fb_port"
"$root/scripts/firebird-test-server.sh" large "$fb_dir" large 100000
# shellcheck disable=SC1091
. "$fb_dir/env.sh"

(cd "$build" && ctest --output-on-failure -j 2 "$@")
# Every fuzz target over its committed corpus, for a fixed number of runs.
"$root/scripts/fuzz.sh" --check
# The Windows program, cross-built, and its tests in Wine.
"$root/scripts/windows-tests.sh"
