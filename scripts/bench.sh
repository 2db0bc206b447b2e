#!/usr/bin/env bash
# Builds the benchmarks (release), starts a private Firebird server with
# generated catalogues of each COUNT products (default 10000 100000 1000000)
# and runs them; then the dry run of 100000 products (or the largest COUNT)
# of which a third are left out, and the read and the dry run of as many
# whose names are BLOB texts, and in interleaved rounds beside the same
# catalogue with VARCHAR names (with a million BLOB names as well when a
# COUNT is 1000000); then both catalogues again on private Firebird 4.0, 2.5
# and 5.0 servers (the last two when their archives are there). The dry-run benchmark starts the real program on port 17891:
# nothing else may hold it. TELVORA_BENCH_BINARY measures another build.
# TELVORA_BENCH_BASELINE_REV (a commit) builds the program as it was there,
# in release too, and the dry-run benchmark sets it beside this one
# (TELVORA_BENCH_BASELINE names an already built program instead).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 1000000)
"$root/scripts/deps.sh" --tests
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVORA_TESTS=OFF -DTELVORA_BENCH=ON >/dev/null
cmake --build "$build" -j 2
if [ -n "${TELVORA_BENCH_BASELINE_REV:-}" ]; then
  baseline_src="$build/baseline-src"
  rm -rf "$baseline_src" && mkdir -p "$baseline_src"
  git -C "$root" archive "$TELVORA_BENCH_BASELINE_REV" | tar -x -C "$baseline_src"
  cmake -S "$baseline_src" -B "$build/baseline" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVORA_TESTS=OFF >/dev/null
  cmake --build "$build/baseline" --target telvora -j 2
  export TELVORA_BENCH_BASELINE="$build/baseline/src/telvora"
fi

fb_dir="$build/firebird-server"
trap 'for dir in "$fb_dir" "$build"/firebird{25,4,5}-server; do "$root/scripts/firebird-test-server.sh" stop "$dir"; done' EXIT
"$root/scripts/firebird-test-server.sh" start "$fb_dir" "$("$root/scripts/firebird-test-server.sh" port 30617)"
aliases=()
for count in "${counts[@]}"; do
  "$root/scripts/firebird-test-server.sh" large "$fb_dir" "large$count" "$count"
  aliases+=("large$count:$count")
done
# shellcheck disable=SC1091
. "$fb_dir/env.sh"
# The read benchmark reports the server's processor time beside the client's.
TELVORA_BENCH_SERVER_PID="$(cat "$fb_dir/server.pid")"
export TELVORA_BENCH_SERVER_PID
export TELVORA_BENCH_ALIASES="${aliases[*]}"
# The read benchmark takes the first catalogue of 100000 products, or the largest.
export TELVORA_BENCH_ALIAS="large${counts[-1]}"
for c in "${counts[@]}"; do [ "$c" = 100000 ] && TELVORA_BENCH_ALIAS=large100000; done

for bench in "$build"/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench"
done

# A catalogue of the same size where a third of the rows are left out and a
# third share their barcodes in pairs: the report's lists at their caps.
count="${TELVORA_BENCH_ALIAS#large}"
"$root/scripts/firebird-test-server.sh" mixed "$fb_dir" "mixed$count" "$count"
echo "== dry_run_bench, a third of the rows left out"
TELVORA_BENCH_ALIAS="mixed$count" TELVORA_BENCH_ALIASES="mixed$count:$count" "$build/bench/dry_run_bench"

# The same catalogue with its names as BLOB texts.
count="${TELVORA_BENCH_ALIAS#large}"
blobs_alias="blobs$count"
"$root/scripts/firebird-test-server.sh" large "$fb_dir" "$blobs_alias" "$count" "BLOB SUB_TYPE TEXT"
echo "== firebird_read_bench, names as BLOB texts"
TELVORA_BENCH_ALIAS="$blobs_alias" "$build/bench/firebird_read_bench"
echo "== dry_run_bench, names as BLOB texts"
TELVORA_BENCH_ALIAS="$blobs_alias" TELVORA_BENCH_ALIASES="$blobs_alias:$count" "$build/bench/dry_run_bench"
blobs_beside_varchars() {  # the dry run of BLOB names in rounds with the same catalogue's VARCHAR names
  echo "== dry_run_bench$1, names as BLOB texts beside VARCHARs (goal: at most 1.5 times)"
  TELVORA_BENCH_ROUNDS=6 TELVORA_BENCH_ALIASES="$TELVORA_BENCH_ALIAS:$count $blobs_alias:$count" \
    "$build/bench/dry_run_bench"
}
blobs_beside_varchars ""
# A million BLOB names when a million products were asked: the dry run
# fails if its read passes the deadline of a full read.
for c in "${counts[@]}"; do
  [ "$c" = 1000000 ] || continue
  "$root/scripts/firebird-test-server.sh" large "$fb_dir" blobs1000000 1000000 "BLOB SUB_TYPE TEXT"
  echo "== dry_run_bench, 1000000 products with names as BLOB texts (goal: within the read's deadline)"
  TELVORA_BENCH_ROUNDS=1 TELVORA_BENCH_ALIASES="blobs1000000:1000000" "$build/bench/dry_run_bench"
done

# Both again on Firebird 4.0, and on 2.5 and 5.0 when their archives are
# there. 4.0 and 5.0 send the stock's SUM as INT128, which Debian 12's client
# library cannot read: it is the read's yardstick on 2.5 alone.
versions=()
for v in 25 4 5; do
  if [ "$v" = 4 ] || reason="$("$root/scripts/firebird-test-server.sh" tree "$v" 2>&1 >/dev/null)"; then
    versions+=("$v")
  else
    echo "== Firebird $v not measured: ${reason//$'\n'/; } (TELVORA_FB_ARCHIVES names their folder)"
  fi
done
for v in "${versions[@]}"; do
  case "$v" in 25) name=2.5 first=30717 ;; 4) name=4.0 first=30817 ;; *) name=5.0 first=30917 ;; esac
  dir="$build/firebird$v-server"
  TELVORA_FB_VERSION=$v "$root/scripts/firebird-test-server.sh" start "$dir" "$("$root/scripts/firebird-test-server.sh" port "$first")"
  "$root/scripts/firebird-test-server.sh" large "$dir" "$TELVORA_BENCH_ALIAS" "$count"
  "$root/scripts/firebird-test-server.sh" large "$dir" "$blobs_alias" "$count" "BLOB SUB_TYPE TEXT"
  (
    # shellcheck disable=SC1091
    . "$dir/env.sh"
    TELVORA_BENCH_SERVER_PID="$(cat "$dir/server.pid")"
    TELVORA_BENCH_LIBRARY=0
    [ "$v" != 25 ] || TELVORA_BENCH_LIBRARY=1
    export TELVORA_BENCH_SERVER_PID TELVORA_BENCH_LIBRARY
    for alias in "$TELVORA_BENCH_ALIAS" "$blobs_alias"; do
      echo "== firebird_read_bench on Firebird $name, $alias"
      TELVORA_BENCH_ALIAS="$alias" "$build/bench/firebird_read_bench"
      echo "== dry_run_bench on Firebird $name, $alias"
      TELVORA_BENCH_ALIAS="$alias" TELVORA_BENCH_ALIASES="$alias:$count" "$build/bench/dry_run_bench"
    done
    blobs_beside_varchars " on Firebird $name"
  )
  "$root/scripts/firebird-test-server.sh" stop "$dir"
done
