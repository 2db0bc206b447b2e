#!/usr/bin/env bash
# The far end of the proxy tests' tunnels: a test certificate authority, a
# certificate for ingest.test that it signed, and tests/tls_front serving
# TLS with it on a free loopback port.
#   tls-front.sh start DIR BINARY   makes DIR, starts BINARY there, writes
#                                   DIR/env.sh (TELVORA_TLS_FRONT_PORT,
#                                   TELVORA_TEST_CA)
#   tls-front.sh stop DIR           ends it
#   tls-front.sh trusted DIR CMD... runs CMD with DIR/env.sh and the system's bundle of
#                                   trusted roots replaced, in a mount
#                                   namespace of its own, by the bundle plus
#                                   the test authority (libcurl reads no other);
#                                   a listing of GoogleTest's tests
#                                   (--gtest_list_tests) runs as it is
# DIR is this script's own: start empties it only when it holds the mark
# that start leaves there, .telvora-tls-front, or nothing.
set -euo pipefail
cmd="${1:?start, stop or trusted}"
dir="${2:?folder}"
if [ "$cmd" = trusted ] && [[ " ${*:3} " == *" --gtest_list_tests "* ]]; then
  exec "${@:3}"
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
marker=.telvora-tls-front
if [ ! -f "$dir/$marker" ] && [ -n "$(ls -A "$dir")" ]; then
  echo "$dir is not a TLS front's folder (it holds no $marker): nothing done to it" >&2
  exit 2
fi
case "$cmd" in
start)
  binary="${3:?tls_front binary}"
  "$0" stop "$dir"
  rm -rf "${dir:?}"/*
  touch "$dir/$marker"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Telvora test authority" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=ingest.test -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:ingest.test\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
  cat /etc/ssl/certs/ca-certificates.crt "$dir/ca.pem" >"$dir/bundle.crt"
  "$binary" "$dir/server.pem" "$dir/server.key" >"$dir/port" 2>"$dir/log" &
  echo $! >"$dir/pid"
  for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.05; done
  [ -s "$dir/port" ] || { echo "tls_front did not start: $(cat "$dir/log")" >&2; exit 1; }
  cat >"$dir/env.sh" <<ENV
export TELVORA_TLS_FRONT_PORT=$(cat "$dir/port")
export TELVORA_TEST_CA="$dir/ca.pem"
ENV
  ;;
stop)
  if [ -f "$dir/pid" ]; then
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid"
  fi
  ;;
trusted)
  shift 2
  # shellcheck disable=SC1091
  . "$dir/env.sh"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(-r)
  exec unshare "${as_root[@]}" -m sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' \
    "$dir/bundle.crt" "$@"
  ;;
*)
  echo "usage: $0 start DIR BINARY | stop DIR | trusted DIR CMD..." >&2
  exit 2
  ;;
esac
