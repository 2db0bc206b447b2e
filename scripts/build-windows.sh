#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64: build/windows/telvora.exe,
# a windowed program statically linked (nothing beside the system's own
# DLLs), stripped, and build/windows/telvora.msi, its per-user installer
# (wixl). Installs what it needs first. Arguments go to cmake's configure
# step (scripts/windows-tests.sh adds the tests with -DTELVORA_TESTS=ON and
# makes warnings errors with -DTELVORA_WERROR=ON).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/windows"
"$root/scripts/deps.sh" --windows
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DTELVORA_TESTS=OFF -DTELVORA_WERROR=OFF "$@" >/dev/null
cmake --build "$build" -j 2
echo "$build/telvora.exe"
echo "$build/telvora.msi"
