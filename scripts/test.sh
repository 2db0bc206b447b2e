#!/usr/bin/env bash
# The test command: installs what is missing, builds build/test with the
# address and undefined-behaviour sanitizers and the browser tests' driver,
# then runs CTest there, every test unless the arguments (given to ctest:
# -L unit, -R REGEX, ...) choose. CTest's fixtures start and stop what the
# chosen tests need (tests/CMakeLists.txt): private Firebird 3.0 and 4.0
# servers, 2.5 and 5.0 ones when ../shared/firebird (or TELVORA_FB_ARCHIVES)
# holds their archives, the oracle programs, the TLS front of the proxy
# tunnels, the fuzz targets' build; the Windows program is cross-built and
# proven in Wine by the test wine.WindowsProgram. Last, every skip of the run
# by name: only the tests of a server's version that is absent may skip, and
# the run fails on any other.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/test"
"$root/scripts/deps.sh" --tests
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELVORA_SANITIZE=ON -DTELVORA_WERROR=ON >/dev/null
cmake --build "$build" -j 2
# The browser tests drive Debian's Chromium: no browser is downloaded; the
# development packages (axe-core) come with the rest.
(cd "$root/tests/e2e" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

cd "$build"
log="$build/Testing/test-command.log"
mkdir -p "$(dirname "$log")"
status=0
ctest --output-on-failure -j 2 "$@" 2>&1 | tee "$log" || status=$?

# The skips: CTest reports a test skipped only when its binary said that its
# server's version is absent (tests/support/test_main.cpp).
mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
if [ "${#skipped[@]}" -gt 0 ]; then
  echo "Skipped, ${#skipped[@]} tests:"
  printf '  %s\n' "${skipped[@]}"
  for name in firebird25 firebird5; do
    reason="$(sed -n 's/^TELVORA_FB_ABSENT=//p' "$build/servers/$name/test.env" 2>/dev/null || true)"
    [ -z "$reason" ] || echo "  ($reason)"
  done
  for test in "${skipped[@]}"; do
    case "$test" in
      */fb25) server=firebird25 ;;
      */fb5) server=firebird5 ;;
      *) server= ;;
    esac
    if [ -z "$server" ] || ! grep -q '^TELVORA_FB_ABSENT=.' "$build/servers/$server/test.env" 2>/dev/null; then
      echo "test command: $test was skipped, and only a server's absent version may skip a test" >&2
      status=1
    fi
  done
fi
exit "$status"
