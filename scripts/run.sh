#!/usr/bin/env bash
# Installs what is missing, builds the release binary and starts the connector
# in the foreground (Ctrl+C ends it). The console opens at http://127.0.0.1:17891.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVORA_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target telvora -j 2
exec "$root/build/release/src/telvora"
