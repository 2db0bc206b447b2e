#!/usr/bin/env bash
# The fuzz targets (libFuzzer, Debian's clang 19, with the address and
# undefined-behaviour sanitizers), built in build/fuzz.
#
#   scripts/fuzz.sh                  lists the targets
#   scripts/fuzz.sh TARGET SECONDS   runs one for SECONDS; new inputs go to
#                                    build/fuzz/corpus/TARGET, a finding to
#                                    build/fuzz/findings (add it to fuzz/corpus)
#   scripts/fuzz.sh --check [RUNS]   runs every target RUNS times (default
#                                    5000) over its committed corpus: a
#                                    regression fails the test command
#   scripts/fuzz.sh --build          only builds the targets
#   scripts/fuzz.sh --check-built RUNS TARGET...
#                                    --check of those targets, built before
#                                    (the CTest tests fuzz.TARGET, after
#                                    fuzz.Build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
targets=(request_body_fuzz settings_file_fuzz host_guard_fuzz locator_fuzz target_fuzz server_fuzz wire_client_fuzz)

# Options of one target beyond the common ones.
options() {
  case "$1" in
    # Lengths read from the server never size an allocation: anything beyond
    # the largest message the client accepts (a 64 KiB reply, a 16 MiB BLOB
    # text built from many of them) is a finding. Its reads hold at most the
    # preview's budget (16 MiB), so a process that grows past the sanitizers'
    # own share plus that is a finding too.
    wire_client_fuzz) echo "-malloc_limit_mb=16 -rss_limit_mb=512" ;;
  esac
}

if [ $# -eq 0 ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi

check() {  # check RUNS TARGET...
  local runs="$1" t
  shift
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  for t in "$@"; do
    [[ " ${targets[*]} " == *" $t "* ]] || { echo "unknown target $t" >&2; exit 2; }
    mkdir -p "$scratch/$t"
    # New inputs go to the scratch folder first: the committed corpus stays as it is.
    # shellcheck disable=SC2046
    if ! "$build/fuzz/$t" -runs="$runs" -timeout=10 $(options "$t") -artifact_prefix="$scratch/" \
      "$scratch/$t" "$root/fuzz/corpus/$t" >"$scratch/$t.log" 2>&1; then
      tail -40 "$scratch/$t.log" >&2
      echo "fuzz: $t failed" >&2
      exit 1
    fi
    echo "fuzz: $t: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second\(s\)' "$scratch/$t.log")"
  done
}
if [ "$1" = --check-built ]; then
  check "${2:?runs}" "${@:3}"
  exit 0
fi

"$root/scripts/deps.sh" --fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
  -DTELVORA_FUZZ=ON -DTELVORA_TESTS=OFF -DTELVORA_WERROR=ON >/dev/null
# Quiet unless it fails: then what the compiler said.
if ! cmake --build "$build" -j 2 --target "${targets[@]}" >"$build/build.log" 2>&1; then
  grep -E "error|FAILED" "$build/build.log" | head -40 >&2
  echo "fuzz: the targets did not build (all of it in $build/build.log)" >&2
  exit 1
fi

[ "$1" != --build ] || exit 0
if [ "$1" = --check ]; then
  check "${2:-5000}" "${targets[@]}"
  exit 0
fi

target="$1"
seconds="${2:?usage: $0 TARGET SECONDS}"
[[ " ${targets[*]} " == *" $target "* ]] || { echo "unknown target $target" >&2; exit 2; }
mkdir -p "$build/corpus/$target" "$build/findings"
# shellcheck disable=SC2046
exec "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 $(options "$target") \
  -artifact_prefix="$build/findings/$target-" "$build/corpus/$target" "$root/fuzz/corpus/$target"
