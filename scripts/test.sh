#!/usr/bin/env bash
# Installs what is missing, builds everything with the address and
# undefined-behaviour sanitizers, starts private Firebird 3.0 and 4.0 servers
# (and 2.5 and 5.0 when ../shared/firebird or TELVORA_FB_ARCHIVES holds
# their archives) with the fixture databases, and runs every test through
# CTest (the Firebird 4.0 ones and the differential suite again against 4.0,
# 5.0 and 2.5, each with its own client library as the oracle; the
# browser tests leave their screenshots in test-artifacts/; the proxy
# tunnels' tests once more with a test authority trusted); then the fuzz targets over
# their corpus, and the Windows program with its tests in Wine (on 2.5 and
# 5.0 too when they run). Arguments go to the Linux ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/test"
"$root/scripts/deps.sh" --tests
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELVORA_SANITIZE=ON -DTELVORA_WERROR=ON >/dev/null
cmake --build "$build" -j 2
# The browser tests drive Debian's Chromium: no browser is downloaded; the
# development packages (axe-core) come with the rest.
(cd "$root/tests/e2e" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

# The Firebird servers of this run, 3.0 and 4.0, each on a free loopback
# port, stopped on every exit.
fb_dir="$build/firebird-server"
fb4_dir="$build/firebird4-server"
front_dir="$build/tls-front"
fb25_dir="$build/firebird25-server"
fb5_dir="$build/firebird5-server"
trap '"$root/scripts/firebird-test-server.sh" stop "$fb_dir"; "$root/scripts/firebird-test-server.sh" stop "$fb4_dir"
      "$root/scripts/firebird-test-server.sh" stop "$fb25_dir"; "$root/scripts/firebird-test-server.sh" stop "$fb5_dir"
      "$root/scripts/tls-front.sh" stop "$front_dir"' EXIT
"$root/scripts/firebird-test-server.sh" start "$fb_dir" "$("$root/scripts/firebird-test-server.sh" port 30517)"
"$root/scripts/firebird-test-server.sh" large "$fb_dir" large 100000
"$root/scripts/firebird-test-server.sh" mixed "$fb_dir" mixed 36000
# A second, smaller one, for two tabs whose runs must not be mistaken.
"$root/scripts/firebird-test-server.sh" large "$fb_dir" medium 30000
TELVORA_FB_VERSION=4 "$root/scripts/firebird-test-server.sh" start "$fb4_dir" "$("$root/scripts/firebird-test-server.sh" port 30717)"
# 2.5 and 5.0 come as archives beside the project, not from Debian: a clone
# without them runs the rest and says so.
older_newer=""
if older_newer_missing="$({ "$root/scripts/firebird-test-server.sh" tree 25 && "$root/scripts/firebird-test-server.sh" tree 5; } 2>&1 >/dev/null)"; then
  older_newer=1
  TELVORA_FB_VERSION=25 "$root/scripts/firebird-test-server.sh" start "$fb25_dir" "$("$root/scripts/firebird-test-server.sh" port 30617)"
  TELVORA_FB_VERSION=5 "$root/scripts/firebird-test-server.sh" start "$fb5_dir" "$("$root/scripts/firebird-test-server.sh" port 30817)"
fi
# The oracle on 4.0 is 4.0's own client library, which needs Debian 13's C
# library: a program of its own, built without sanitizers (their runtime is
# Debian 12's) and run through 4.0's loader.
oracle_build="$root/build/oracle"
cmake -S "$root" -B "$oracle_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVORA_WERROR=ON >/dev/null
cmake --build "$oracle_build" --target fbclient_oracle fbclient_isc_oracle -j 2 >/dev/null

# The far end of the proxy tests' tunnels, with a test authority.
"$root/scripts/tls-front.sh" start "$front_dir" "$build/tests/tls_front"

# shellcheck disable=SC1091
. "$fb_dir/env.sh"
# shellcheck disable=SC1091
. "$front_dir/env.sh"
(cd "$build" && ctest --output-on-failure -j 2 -E '^(Firebird4|Firebird5|Firebird25|CloudProxyTunnel\.)' "$@")
# The tunnels' tests with the test authority among the system's trusted
# roots (in a mount namespace of their own: libcurl reads only that bundle).
"$root/scripts/tls-front.sh" trusted "$front_dir" sh -c "cd '$build' && ctest --output-on-failure -R '^CloudProxyTunnel\.'"
# On 4.0: the differential suite against 4.0's library, 4.0's own suites.
(
  # shellcheck disable=SC1091
  . "$fb4_dir/env.sh"
  export TELVORA_FB_ORACLE="$TELVORA_FB_RUN $oracle_build/tests/fbclient_oracle"
  cd "$build" && ctest --output-on-failure -j 2 -R '^(Firebird4|FbWireStatementTest\.)'
)
if [ -n "$older_newer" ]; then
  # On 5.0: what runs on 4.0 with 5.0's library, and 5.0's own suites.
  (
    # shellcheck disable=SC1091
    . "$fb5_dir/env.sh"
    export TELVORA_FB_ORACLE="$TELVORA_FB_RUN $oracle_build/tests/fbclient_oracle"
    cd "$build" && ctest --output-on-failure -j 2 -R '^(Firebird4|Firebird5|FbWireStatementTest\.)'
  )
  # On 2.5: the differential suite with 2.5's library, which has the ISC
  # functions only, and 2.5's own suites.
  (
    # shellcheck disable=SC1091
    . "$fb25_dir/env.sh"
    export TELVORA_FB_ORACLE="$TELVORA_FB_RUN $oracle_build/tests/fbclient_isc_oracle"
    cd "$build" && ctest --output-on-failure -j 2 -R '^(Firebird25|FbWireStatementTest\.)'
  )
else
  echo "Firebird 2.5 and 5.0 not run: ${older_newer_missing//$'\n'/; } (TELVORA_FB_ARCHIVES names their folder)"
fi
# Every fuzz target over its committed corpus, for a fixed number of runs.
"$root/scripts/fuzz.sh" --check
# The Windows program, cross-built, and its tests in Wine, on every server
# of the run.
# shellcheck disable=SC1091
read -r TELVORA_FB4_PORT TELVORA_FB4_PASSWORD < <(. "$fb4_dir/env.sh" && echo "$TELVORA_FB_PORT $TELVORA_FB_PASSWORD")
export TELVORA_FB4_PORT TELVORA_FB4_PASSWORD
if [ -n "$older_newer" ]; then
  # shellcheck disable=SC1091
  read -r TELVORA_FB25_PORT TELVORA_FB25_PASSWORD < <(. "$fb25_dir/env.sh" && echo "$TELVORA_FB_PORT $TELVORA_FB_PASSWORD")
  # shellcheck disable=SC1091
  read -r TELVORA_FB5_PORT TELVORA_FB5_PASSWORD < <(. "$fb5_dir/env.sh" && echo "$TELVORA_FB_PORT $TELVORA_FB_PASSWORD")
  export TELVORA_FB25_PORT TELVORA_FB25_PASSWORD TELVORA_FB5_PORT TELVORA_FB5_PASSWORD
fi
"$root/scripts/windows-tests.sh"
