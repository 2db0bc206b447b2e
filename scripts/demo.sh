#!/usr/bin/env bash
# The whole road on a sample shop, on this machine alone: installs what is
# missing, builds the release program, then brings up on 127.0.0.1 a private
# Firebird server holding a sample catalogue, a stand-in for the cloud
# ingestion service that prints one line per batch, and the connector with
# its settings filled in through its own API. Everything lives in one
# temporary folder (LOCALAPPDATA included: your own settings are untouched).
# Ctrl-C (or SIGTERM, or a failing step) stops all three and removes it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
console=http://127.0.0.1:17891

say() { printf '%s\n' "$*"; }
fail() { printf 'demo.sh: %s\n' "$*" >&2; exit 1; }

# One demo at a time: the lock is released when this script ends, however.
exec 9>"${TMPDIR:-/tmp}/telvora-demo.lock"
flock -n 9 || fail "a demo is already running; Ctrl-C in its terminal stops it"

"$root/scripts/deps.sh" --demo
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVORA_TESTS=OFF >/dev/null
cmake --build "$build" --target telvora ingest_sink -j 2

port_answers() { (echo >"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port_answers 17891 && fail "port 17891 is taken: a Telvora Connector is already running; stop it first"

work="$(mktemp -d "${TMPDIR:-/tmp}/telvora-demo.XXXXXX")"
pids=()
sleeper=
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for pid in "${pids[@]}" $sleeper; do kill "$pid" 2>/dev/null || true; done
  "$root/scripts/firebird-test-server.sh" stop "$work/firebird" >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  say "demo stopped; $work removed"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The Firebird server, on a free port, with the sample shop.
fb_port="$("$root/scripts/firebird-test-server.sh" port 30600)"
say "starting a private Firebird server on 127.0.0.1:$fb_port with the sample shop..."
"$root/scripts/firebird-test-server.sh" start "$work/firebird" "$fb_port" >/dev/null
"$root/scripts/firebird-test-server.sh" sample "$work/firebird" sample >/dev/null
# shellcheck disable=SC1091
. "$work/firebird/env.sh"

# What the sample gives, counted by the rules that normalization applies.
count() {
  ISC_USER= FIREBIRD="$work/firebird" isql-fb -q -ch UTF8 -user SYSDBA -password "$TELVORA_FB_PASSWORD" \
    "127.0.0.1/$fb_port:sample" <<<"SET HEADING OFF; $1;" | tr -d ' \n'
}
kept="TRIM(COALESCE(CODE_BARRE, '')) <> '' AND TRIM(COALESCE(PRODUIT, '')) <> '' AND COALESCE(PV1_HT, 0) > 0"
rows="$(count "SELECT COUNT(*) FROM PRODUIT")"
items="$(count "SELECT COUNT(*) FROM PRODUIT WHERE $kept")"
preview="$(count "SELECT COUNT(*) FROM (SELECT FIRST 50 CODE_BARRE, PRODUIT, PV1_HT FROM PRODUIT) WHERE $kept")"
skipped=$((rows - items))
batches=$(((items + 499) / 500))

# The cloud stand-in: its lines go to this terminal.
"$build/demo/ingest_sink" "$work/sink.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sink.port" ] && break; sleep 0.05; done
[ -s "$work/sink.port" ] || fail "the cloud stand-in did not start"
sink_port="$(cat "$work/sink.port")"

# The connector, with its settings folder in the temporary folder.
LOCALAPPDATA="$work/appdata" "$build/src/telvora" &
connector=$!
pids+=("$connector")
for _ in $(seq 100); do port_answers 17891 && break; sleep 0.05; done
kill -0 "$connector" 2>/dev/null && port_answers 17891 || fail "the connector did not start"

# The settings, through the connector's own API: the connection test saves
# them as the page's button does, the two secrets protected as usual.
key="demo-$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')"
settings=$(printf '{"firebird_host":"127.0.0.1","firebird_port":%s,"database_path":"sample","username":"SYSDBA","password":"%s","depot":"000001","price_field":"PV1_HT","cloud_api_url":"http://127.0.0.1:%s/api/ingest.php","connector_key":"%s"}' \
  "$fb_port" "$TELVORA_FB_PASSWORD" "$sink_port" "$key")
reply="$(curl -sS -X POST -H 'Content-Type: application/json' --data-binary @- "$console/api/test-firebird" <<<"$settings")" ||
  fail "the connector did not answer the connection test"
case "$reply" in
  *'"ok":true'*) ;;
  *) fail "the connection test failed: $reply" ;;
esac

cat <<TEXT

Telvora Connector runs on a sample shop ($rows products, depot 000001, price column PV1_HT).

  Page:   $console  (the connector has asked your browser to open it)
  Buttons, on this sample:
    Tester Firebird  "Connexion Firebird réussie"
    Aperçu           $preview products of the first 50 rows, $((50 - preview)) rows skipped
    Lancer Dry Run   $items items sent in $batches batches, $skipped rows skipped
  Uploads: the cloud stand-in prints one line per batch in this terminal, after "[cloud stand-in]".
  Files:   $work (settings in appdata/Telvora, removed at the end)

Ctrl-C stops the connector, the stand-in and the Firebird server.
TEXT

# Until Ctrl-C, or until one of the three ends on its own.
while kill -0 "$connector" 2>/dev/null && kill -0 "${pids[0]}" 2>/dev/null &&
  kill -0 "$(cat "$work/firebird/server.pid")" 2>/dev/null; do
  sleep 1 &
  sleeper=$!
  wait "$sleeper" || true
done
fail "a part of the demo ended on its own"
