#!/usr/bin/env bash
# Builds the benchmarks (release), starts a private Firebird server with a
# generated catalogue of COUNT products (default 100000) and runs them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
count="${1:-100000}"
"$root/scripts/deps.sh" --tests
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVORA_TESTS=OFF -DTELVORA_BENCH=ON >/dev/null
cmake --build "$build" -j 2

fb_dir="$build/firebird-server"
fb_port=30617
while (echo >"/dev/tcp/127.0.0.1/$fb_port") 2>/dev/null; do fb_port=$((fb_port + 1)); done
trap '"$root/scripts/firebird-test-server.sh" stop "$fb_dir"' EXIT
"$root/scripts/firebird-test-server.sh" start "$fb_dir" "$fb_port"
"$root/scripts/firebird-test-server.sh" large "$fb_dir" large "$count"
# shellcheck disable=SC1091
. "$fb_dir/env.sh"

for bench in "$build"/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench"
done
