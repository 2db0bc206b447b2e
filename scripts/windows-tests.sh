#!/usr/bin/env bash
# The Windows program's proof under Wine, headless: cross-builds
# build/windows (telvora.exe and the Windows tests), then CTest runs the
# tests in a fresh Wine prefix, telvora.exe itself included. Arguments go to
# ctest.
#
# telvora.exe reads a real Firebird server from Wine (Wine's sockets reach the
# Linux loopback) and sends its dry run to the ingestion stand-in; the Linux
# program's replies to the same requests are the expected ones. So the run
# needs:
# - the tests' Firebird server, named by TELVORA_FB_HOST, TELVORA_FB_PORT,
#   TELVORA_FB_USER, TELVORA_FB_PASSWORD and TELVORA_FB_DATA (what
#   scripts/firebird-test-server.sh writes into its env.sh). scripts/test.sh
#   calls this script with its own server's; run alone, this script starts
#   one of its own and stops it on exit; and the tests' Firebird 4.0 server,
#   TELVORA_FB4_PORT and TELVORA_FB4_PASSWORD (the same host and user), or one
#   of its own; and those of 2.5 and 5.0, TELVORA_FB25_PORT and
#   TELVORA_FB25_PASSWORD, TELVORA_FB5_PORT and TELVORA_FB5_PASSWORD, or ones
#   of its own when their archives are there (a line says when they are not);
# - the Linux build of build/test, or of TELVORA_LINUX_BUILD (the program and
#   the stand-in), built here if scripts/test.sh has not.
# As the CTest test wine.WindowsProgram, the servers are its fixtures' and
# their settings come in the files that TELVORA_TEST_ENV names (separated by
# ':', one NAME=VALUE a line, a later file's over an earlier one's).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
IFS=: read -r -a settings <<<"${TELVORA_TEST_ENV:-}"
for file in "${settings[@]}"; do
  [ -n "$file" ] || continue
  [ -f "$file" ] || { echo "TELVORA_TEST_ENV: $file does not exist, the inherited environment is used" >&2; continue; }
  while IFS= read -r line; do
    [[ "$line" == *=* ]] || continue
    export "${line%%=*}=${line#*=}"
  done <"$file"
done
build="$root/build/windows"
"$root/scripts/deps.sh" --tests
"$root/scripts/build-windows.sh" -DTELVORA_TESTS=ON -DTELVORA_WERROR=ON >/dev/null
linux="${TELVORA_LINUX_BUILD:-$root/build/test}"
[ -f "$linux/build.ninja" ] ||
  cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELVORA_SANITIZE=ON -DTELVORA_WERROR=ON >/dev/null
cmake --build "$linux" --target telvora ingest_standin tls_front -j 2 >/dev/null
export TELVORA_LINUX_BINARY="$linux/src/telvora" TELVORA_STANDIN="$linux/tests/ingest_standin"
# The page's test drives Debian's Chromium with the browser tests' driver.
[ -d "$root/tests/e2e/node_modules/playwright-core" ] ||
  (cd "$root/tests/e2e" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

scratch="$(mktemp -d "${TMPDIR:-/tmp}/telvora-wine-XXXXXX")"
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all,err+module
# No .NET or Gecko installer, no menu entries, no browser opened by rundll32.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;winebrowser.exe=d"
# Wine maps Windows file names to Linux bytes through the locale: without a
# UTF-8 one (a bare container has none set), "Hélène" cannot be created.
# Debian always has C.UTF-8; Wine's own messages stay in English with it.
export LC_ALL=C.UTF-8
unset LANGUAGE
# The Windows zone that the local-time tests know.
export TZ=Europe/Paris
unset DISPLAY WAYLAND_DISPLAY
tls_pid=
front_dir=
fb_dir=
fb4_dir=
fb25_dir=
fb5_dir=
trap 'wineserver -k >/dev/null 2>&1 || true; [ -z "$tls_pid" ] || kill "$tls_pid" 2>/dev/null
      [ -z "$front_dir" ] || "$root/scripts/tls-front.sh" stop "$front_dir"
      [ -z "$fb_dir" ] || "$root/scripts/firebird-test-server.sh" stop "$fb_dir"
      [ -z "$fb4_dir" ] || "$root/scripts/firebird-test-server.sh" stop "$fb4_dir"
      [ -z "$fb25_dir" ] || "$root/scripts/firebird-test-server.sh" stop "$fb25_dir"
      [ -z "$fb5_dir" ] || "$root/scripts/firebird-test-server.sh" stop "$fb5_dir"; rm -rf "$scratch"' EXIT

# The Firebird server given by the caller, all of it, or one of our own.
given=0
for name in TELVORA_FB_HOST TELVORA_FB_PORT TELVORA_FB_USER TELVORA_FB_PASSWORD TELVORA_FB_DATA; do
  [ -z "${!name:-}" ] || given=$((given + 1))
done
if [ "$given" = 0 ]; then
  fb_dir="$scratch/firebird-server"
  "$root/scripts/firebird-test-server.sh" start "$fb_dir" "$("$root/scripts/firebird-test-server.sh" port 30517)"
  # shellcheck disable=SC1091
  . "$fb_dir/env.sh"
elif [ "$given" != 5 ]; then
  echo "TELVORA_FB_HOST, _PORT, _USER, _PASSWORD and _DATA go together (see scripts/firebird-test-server.sh)" >&2
  exit 2
fi
if [ -z "${TELVORA_FB4_PORT:-}" ]; then
  fb4_dir="$scratch/firebird4-server"
  TELVORA_FB_VERSION=4 "$root/scripts/firebird-test-server.sh" start "$fb4_dir" "$("$root/scripts/firebird-test-server.sh" port 30717)"
  # shellcheck disable=SC1091
  read -r TELVORA_FB4_PORT TELVORA_FB4_PASSWORD < <(. "$fb4_dir/env.sh" && echo "$TELVORA_FB_PORT $TELVORA_FB_PASSWORD")
fi
export TELVORA_FB4_PORT TELVORA_FB4_PASSWORD
# 2.5 and 5.0 from their archives, when there are some; without them their
# tests skip, and a line says why.
not_run=""
reasons=""
for server in "25 2.5 30617" "5 5.0 30817"; do
  read -r v full first <<<"$server"
  port_name="TELVORA_FB${v}_PORT" password_name="TELVORA_FB${v}_PASSWORD"
  [ -z "${!port_name:-}" ] || continue
  if ! reason="$("$root/scripts/firebird-test-server.sh" tree "$v" 2>&1 >/dev/null)"; then
    not_run="${not_run:+$not_run and }$full" reasons="${reasons:+$reasons; }${reason//$'\n'/; }"
    continue
  fi
  dir="$scratch/firebird$v-server"
  if [ "$v" = 25 ]; then fb25_dir="$dir"; else fb5_dir="$dir"; fi
  TELVORA_FB_VERSION=$v "$root/scripts/firebird-test-server.sh" start "$dir" "$("$root/scripts/firebird-test-server.sh" port "$first")"
  # shellcheck disable=SC1091
  read -r "${port_name?}" "${password_name?}" < <(. "$dir/env.sh" && echo "$TELVORA_FB_PORT $TELVORA_FB_PASSWORD")
  export "${port_name?}" "${password_name?}"
done
[ -z "$not_run" ] || echo "Firebird $not_run not run under Wine: $reasons (TELVORA_FB_ARCHIVES names their folder)"

# A TLS server whose certificate no trusted root signed, for the WinHTTP
# transport to refuse.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
tls_port="$("$root/scripts/firebird-test-server.sh" port 30443)"
openssl s_server -quiet -www -accept "127.0.0.1:$tls_port" -cert "$scratch/cert.pem" -key "$scratch/key.pem" \
  </dev/null >/dev/null 2>&1 &
tls_pid=$!
export TELVORA_TLS_PORT=$tls_port

# The far end of the proxy tests' tunnels; the tests add its authority to the
# prefix's trusted roots themselves.
front_dir="$scratch/tls-front"
"$root/scripts/tls-front.sh" start "$front_dir" "$linux/tests/tls_front"
# shellcheck disable=SC1091
. "$front_dir/env.sh"
TELVORA_TEST_CA="Z:${TELVORA_TEST_CA//\//\\}"
export TELVORA_TEST_CA

# One server for the whole run. The prefix's first program starts services
# that keep its standard streams open: nothing of it may be piped.
mkdir -p "$WINEPREFIX"
wineserver -w
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 </dev/null

(cd "$build" && ctest --output-on-failure -j 2 "$@")
