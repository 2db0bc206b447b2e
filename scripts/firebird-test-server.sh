#!/usr/bin/env bash
# A private Firebird 3 server for the tests and the demo, owned by the run
# that starts it.
#
#   firebird-test-server.sh start DIR PORT   starts it on 127.0.0.1:PORT with its
#                                            root in DIR and the fixture databases;
#                                            writes DIR/env.sh (TELVORA_FB_*)
#   firebird-test-server.sh stop DIR         stops it
#   firebird-test-server.sh resume DIR       starts it again on what DIR holds
#                                            (after a crash, say)
#   firebird-test-server.sh large DIR ALIAS COUNT
#                                            adds a generated catalogue of COUNT products
#   firebird-test-server.sh sample DIR ALIAS adds the demo's sample shop (demo/sample.sql)
set -euo pipefail

root_dir="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$root_dir/tests/fixtures"
lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
[ -d "$lib" ] || lib="$(dirname "$(find /usr/lib -path '*firebird/3.0/intl' -type d | head -n1)")"

cmd="${1:?usage: $0 start|stop|large DIR ...}"
dir="${2:?directory}"

stop() {
  if [ -f "$dir/server.pid" ]; then
    kill "$(cat "$dir/server.pid")" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$(cat "$dir/server.pid")" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$(cat "$dir/server.pid")" 2>/dev/null || true
    rm -f "$dir/server.pid"
  fi
}

instance_env() {
  export FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp"
  # The server and isql map database names to file names through the locale:
  # without a UTF-8 one (a bare container has none), an accented path fails.
  export LC_ALL=C.UTF-8
}

isql_remote() {  # isql_remote DATABASE [isql args]: over TCP as SYSDBA
  local db="$1"; shift
  # shellcheck disable=SC1091
  . "$dir/env.sh"
  ISC_USER= ISC_PASSWORD= isql-fb -q -ch UTF8 -user SYSDBA -password "$TELVORA_FB_PASSWORD" \
    "127.0.0.1/$TELVORA_FB_PORT:$db" "$@"
}

launch() {  # the server process on what $dir holds; waits for its port
  # shellcheck disable=SC1091
  port="$(. "$dir/env.sh" && echo "$TELVORA_FB_PORT")"
  instance_env
  nohup /usr/sbin/firebird >>"$dir/server.log" 2>&1 &
  echo $! > "$dir/server.pid"
  for _ in $(seq 100); do
    (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null || { cat "$dir/server.log" >&2; echo "firebird did not start" >&2; exit 1; }
}

case "$cmd" in
  stop)
    stop
    ;;
  resume)
    stop
    launch
    ;;
  start)
    port="${3:?port}"
    stop
    rm -rf "$dir"
    mkdir -p "$dir"/{intl,data,lock,tmp}
    # A symbolic link makes every WIN1252 column fail: the library must be a real file.
    ln "$lib/intl/libfbintl.so" "$dir/intl/libfbintl.so" 2>/dev/null || cp "$lib/intl/libfbintl.so" "$dir/intl/"
    cp /etc/firebird/3.0/fbintl.conf "$dir/intl/"
    cp "$lib/firebird.msg" /etc/firebird/3.0/plugins.conf "$dir/"
    cat > "$dir/firebird.conf" <<CONF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $port
ServerMode = Super
SecurityDatabase = $dir/security3.fdb
DatabaseAccess = Restrict $dir/data
AuthServer = Srp256, Srp, Legacy_Auth
AuthClient = Srp256, Srp, Legacy_Auth
UserManager = Srp, Legacy_UserManager
WireCrypt = Enabled
IpcName = telvora_test_$port
CONF
    cat > "$dir/databases.conf" <<CONF
catalogue = $dir/data/catalogue.fdb
empty = $dir/data/empty.fdb
types = $dir/data/types.fdb
bare = $dir/data/bare.fdb
slow = $dir/data/slow.fdb
café = $dir/data/Base Café été/ma base.fdb
CONF
    password="$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)"
    legacy="$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 8)"
    cat > "$dir/env.sh" <<ENV
export TELVORA_FB_HOST=127.0.0.1
export TELVORA_FB_PORT=$port
export TELVORA_FB_USER=SYSDBA
export TELVORA_FB_PASSWORD=$password
export TELVORA_FB_DATA=$dir/data
ENV
    instance_env
    # The security database, made locally; the script's legacy SYSDBA gets a
    # random password so that no test passes through Legacy_Auth by accident.
    printf "create database '%s';\ninput %s;\n" "$dir/security3.fdb" /usr/share/firebird/3.0/security.sql \
      | ISC_USER=SYSDBA isql-fb -q >/dev/null
    # A second user whose password holds every character that a locator must escape.
    printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\nalter user SYSDBA password '%s' using plugin Legacy_UserManager;\ncommit;\ncreate user READER password 'p:@/?%% x' using plugin Srp;\ncommit;\n" \
      "$password" "$legacy" | ISC_USER=SYSDBA isql-fb -q "$dir/security3.fdb" >/dev/null
    launch
    # catalogue, café and empty: the application's schema; types: the same tables
    # with the column types of other shops' databases; bare: no table at all;
    # slow: a PRODUIT that takes the server seconds before its first row.
    # café: a database under a folder whose name has accents and spaces,
    # reached by its path and by its alias.
    mkdir -p "$dir/data/Base Café été"
    for db in catalogue empty types bare slow café; do
      printf "create database '127.0.0.1/%s:%s' user 'SYSDBA' password '%s' default character set WIN1252;\ncommit;\n" \
        "$port" "$db" "$password" | ISC_USER= isql-fb -q -ch UTF8 >/dev/null
    done
    for db in catalogue empty café; do isql_remote "$db" -i "$fixtures/schema.sql"; done
    for db in catalogue café; do isql_remote "$db" -i "$fixtures/catalogue.sql"; done
    isql_remote types -i "$fixtures/types.sql"
    isql_remote slow -i "$fixtures/slow.sql"
    ;;
  large|sample)
    alias="${3:?alias}"
    instance_env
    # shellcheck disable=SC1091
    . "$dir/env.sh"
    if ! grep -q "^$alias = " "$dir/databases.conf"; then
      echo "$alias = $dir/data/$alias.fdb" >> "$dir/databases.conf"
    fi
    rm -f "$dir/data/$alias.fdb"
    printf "create database '127.0.0.1/%s:%s' user 'SYSDBA' password '%s' default character set WIN1252;\ncommit;\n" \
      "$TELVORA_FB_PORT" "$alias" "$TELVORA_FB_PASSWORD" | ISC_USER= isql-fb -q >/dev/null
    isql_remote "$alias" -i "$fixtures/schema.sql"
    if [ "$cmd" = large ]; then
      sed "s/@COUNT@/${4:?count}/g" "$fixtures/large.sql" > "$dir/tmp/large-$alias.sql"
      isql_remote "$alias" -i "$dir/tmp/large-$alias.sql"
    else
      isql_remote "$alias" -i "$root_dir/demo/sample.sql"
    fi
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
