#!/usr/bin/env bash
# The test servers as CTest fixtures (tests/CMakeLists.txt declares them):
# each start leaves DIR/test.env, the server's settings one NAME=VALUE a
# line, which the tests read through TELVORA_TEST_ENV
# (tests/support/test_main.cpp, tests/e2e/harness.mjs,
# scripts/windows-tests.sh).
#
#   test-fixture.sh firebird VERSION DIR ORACLE   a private Firebird server
#       (scripts/firebird-test-server.sh) of VERSION (3, 4, 5 or 25) in DIR
#       with the fixture databases; on 3.0 also the generated catalogues
#       large (100000 products), mixed (36000) and medium (30000); on the
#       others TELVORA_FB_ORACLE, the oracle program of ORACLE (the build
#       folder of `test-fixture.sh oracle`) run with that server's library.
#       2.5 and 5.0 come from archives that not every machine has: without
#       them test.env says why (TELVORA_FB_ABSENT, TELVORA_FB25_ABSENT or
#       TELVORA_FB5_ABSENT) and their tests are reported skipped.
#   test-fixture.sh tls-front DIR BINARY          the proxy tunnels' TLS front
#   test-fixture.sh oracle DIR                    builds the oracle programs in
#       DIR: Release, without sanitizers (their runtime is Debian 12's, and
#       4.0's and 5.0's libraries need Debian 13's C library)
#   test-fixture.sh stop DIR                      stops what DIR runs
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
servers="$root/scripts/firebird-test-server.sh"

# The TELVORA_ names that env.sh exports, as NAME=VALUE lines, and `extra`.
settings() {  # settings ENV_SH [NAME=VALUE...]
  env -i bash -c '. "$1"; for n in ${!TELVORA_@}; do printf "%s=%s\n" "$n" "${!n}"; done' _ "$1"
  shift
  [ $# -eq 0 ] || printf '%s\n' "$@"
}

case "${1:-}" in
firebird)
  version="${2:?version}" dir="${3:?folder}" oracle="${4:?oracle build folder}"
  case "$version" in 3) first=30517 ;; 25) first=30617 ;; 4) first=30717 ;; 5) first=30817 ;;
    *) echo "version: 3, 4, 5 or 25" >&2; exit 2 ;; esac
  if [ "$version" = 25 ] || [ "$version" = 5 ]; then
    if ! reason="$("$servers" tree "$version" 2>&1 >/dev/null)"; then
      "$servers" stop "$dir"
      rm -rf "$dir"
      mkdir -p "$dir"
      touch "$dir/.telvora-test-server"
      full=5.0
      [ "$version" != 25 ] || full=2.5
      reason="Firebird $full: ${reason//$'\n'/; } (TELVORA_FB_ARCHIVES names their folder)"
      printf 'TELVORA_FB_ABSENT=%s\nTELVORA_FB%s_ABSENT=%s\n' "$reason" "$version" "$reason" >"$dir/test.env"
      echo "$reason"
      exit 0
    fi
  fi
  TELVORA_FB_VERSION=$version "$servers" start "$dir" "$("$servers" port "$first")"
  extra=(TELVORA_FB_ABSENT=)
  if [ "$version" = 3 ]; then
    "$servers" large "$dir" large 100000
    "$servers" mixed "$dir" mixed 36000
    # A second, smaller one, for two tabs whose runs must not be mistaken.
    "$servers" large "$dir" medium 30000
    extra+=(TELVORA_FB_ORACLE=)
  else
    program=fbclient_oracle
    # 2.5's library has the ISC functions only.
    [ "$version" != 25 ] || program=fbclient_isc_oracle
    [ -x "$oracle/tests/$program" ] || { echo "no $oracle/tests/$program: its fixture (oracle) did not run" >&2; exit 1; }
    # shellcheck disable=SC1091
    run="$(. "$dir/env.sh" && echo "$TELVORA_FB_RUN")"
    # shellcheck disable=SC1091
    read -r port password < <(. "$dir/env.sh" && echo "$TELVORA_FB_PORT $TELVORA_FB_PASSWORD")
    # The Wine stage reads every server at once: each version's own names too.
    extra+=("TELVORA_FB_ORACLE=$run $oracle/tests/$program" "TELVORA_FB${version}_PORT=$port"
      "TELVORA_FB${version}_PASSWORD=$password" "TELVORA_FB${version}_ABSENT=")
  fi
  settings "$dir/env.sh" "${extra[@]}" >"$dir/test.env"
  ;;
tls-front)
  dir="${2:?folder}"
  "$root/scripts/tls-front.sh" start "$dir" "${3:?tls_front binary}"
  settings "$dir/env.sh" >"$dir/test.env"
  ;;
oracle)
  dir="${2:?folder}"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVORA_WERROR=ON >/dev/null
  cmake --build "$dir" --target fbclient_oracle fbclient_isc_oracle -j 2 >/dev/null
  ;;
stop)
  dir="${2:?folder}"
  if [ -f "$dir/.telvora-tls-front" ]; then
    "$root/scripts/tls-front.sh" stop "$dir"
  else
    "$servers" stop "$dir"
  fi
  ;;
*)
  echo "usage: $0 firebird VERSION DIR ORACLE | tls-front DIR BINARY | oracle DIR | stop DIR" >&2
  exit 2
  ;;
esac
