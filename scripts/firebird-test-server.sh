#!/usr/bin/env bash
# A private Firebird server for the tests and the demo, owned by the run
# that starts it: Debian 12's Firebird 3.0, or with TELVORA_FB_VERSION=4 at
# start Debian 13's Firebird 4.0, fetched once into build/firebird-4.0 with a
# private apt configuration and run through its own loader (nothing is
# installed; see FIREBIRD-NOTES.md).
#
#   firebird-test-server.sh start DIR PORT   starts it on 127.0.0.1:PORT with its
#                                            root in DIR and the fixture databases;
#                                            writes DIR/env.sh (TELVORA_FB_*)
#   firebird-test-server.sh stop DIR         stops it
#   firebird-test-server.sh resume DIR       starts it again on what DIR holds
#                                            (after a crash, say; in the locale
#                                            TELVORA_FB_SERVER_LOCALE when set)
#   firebird-test-server.sh large DIR ALIAS COUNT [NAME_TYPE]
#                                            adds a generated catalogue of COUNT products,
#                                            their names of NAME_TYPE when given (say
#                                            "BLOB SUB_TYPE TEXT")
#   firebird-test-server.sh mixed DIR ALIAS COUNT
#                                            adds a generated catalogue of COUNT products, a
#                                            third of them left out, a third sharing barcodes
#   firebird-test-server.sh sample DIR ALIAS adds the demo's sample shop (demo/sample.sql)
#   firebird-test-server.sh fetch4           only fetches Firebird 4.0 (prints its root)
#   firebird-test-server.sh port FIRST       prints the first loopback port from FIRST
#                                            where nothing listens
#
# DIR is this script's own: start makes it (or takes an empty one) and
# leaves its mark in it, .telvora-test-server; a folder without that mark is
# never wiped nor its server.pid killed (start ~ 3050 refuses).
#
# TELVORA_FB_VERSION=25 and =5 run Firebird 2.5.9 and 5.0.4 instead, from
# the archives in TELVORA_FB_ARCHIVES (../shared/firebird beside the project
# by default), each unpacked once into build/firebird-VERSION; a tree of
# one's own (the gen/Release/firebird folder of a build from the sources)
# takes their place with TELVORA_FB25_ROOT or TELVORA_FB5_ROOT.
#   firebird-test-server.sh tree VERSION     prints that tree's root, unpacked if need
#                                            be; fails with the reason when there is none
set -euo pipefail

root_dir="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$root_dir/tests/fixtures"

cmd="${1:?usage: $0 start|stop|resume|large|mixed|sample DIR ...}"
dir="${2:-}"
if [ "$cmd" = port ]; then
  port="${2:?first port}"
  while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  echo "$port"
  exit 0
fi
[ "$cmd" = fetch4 ] || [ "$cmd" = tree ] || [ -n "$dir" ] || { echo "directory missing" >&2; exit 2; }
marker=.telvora-test-server
if [ "$cmd" != fetch4 ] && [ "$cmd" != tree ] && [ -e "$dir" ] && [ ! -f "$dir/$marker" ] &&
  { [ "$cmd" != start ] || [ ! -d "$dir" ] || [ -n "$(ls -A "$dir")" ]; }; then
  echo "$dir is not a test server's folder (it holds no $marker): nothing done to it" >&2
  exit 2
fi

fb4_cache="${TELVORA_FB4_CACHE:-$root_dir/build/firebird-4.0}"
fb_archives="${TELVORA_FB_ARCHIVES:-$root_dir/../shared/firebird}"
fb4_packages=(firebird4.0-server firebird4.0-server-core firebird4.0-utils firebird4.0-common libfbclient2
  libc6 libstdc++6 libgcc-s1 libtommath1 libtomcrypt1 libicu76 libedit2 libbsd0 libmd0 libtinfo6
  libre2-11 libabsl20240722 zlib1g)

# The suite's archive is the machine's own Debian archive: the entry of its
# apt sources that is not the security one.
debian_archive() {
  local uri
  uri="$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
    /etc/apt/sources.list.d/*.sources 2>/dev/null || true)"
  [ -n "$uri" ] || uri="$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { if ($i !~ /security/) print $i; break } }' \
    /etc/apt/sources.list 2>/dev/null | head -n1)"
  [ -n "$uri" ] || { echo "no Debian archive in the apt sources" >&2; exit 1; }
  echo "$uri"
}

# Firebird 4.0's packages extracted into $fb4_cache/root, once; a run that
# finds the folder complete uses it as it is.
fetch4() {
  [ -f "$fb4_cache/root/.complete" ] && return
  local work apt
  mkdir -p "$(dirname "$fb4_cache")"
  work="$(mktemp -d "$(dirname "$fb4_cache")/firebird-4.0-fetch-XXXXXX")"
  apt="$work/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$work/debs" "$work/root"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_archive) trixie main" > "$apt/sources.list"
  local options=(-qq -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User="$(id -un)")
  apt-get "${options[@]}" update
  (cd "$work/debs" && apt-get "${options[@]}" download "${fb4_packages[@]/%//trixie}")
  for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
  touch "$work/root/.complete"
  mkdir -p "$fb4_cache"
  # Only an unpacking of ours is complete: anything else there stays.
  [ ! -e "$fb4_cache/root" ] || { echo "$fb4_cache/root is there but incomplete (no .complete): not replaced" >&2; exit 1; }
  mv "$work/root" "$fb4_cache/root"
  rm -rf "$work"
}

# A 2.5 or 5.0 tree: the one named by TELVORA_FB25_ROOT / TELVORA_FB5_ROOT
# (or by the server's env.sh), else the archive's, unpacked once into the
# build folder (the archives' folder may be read-only) after its digest is
# checked against SHA256SUMS.
tree() {  # tree 25|5
  local name="TELVORA_FB$1_ROOT" full archive work
  local own="${!name:-}"
  # shellcheck disable=SC1091
  [ -n "$own" ] || [ "$cmd" = start ] || [ -z "$dir" ] || [ ! -f "$dir/env.sh" ] || own="$(. "$dir/env.sh" && echo "${!name:-}")"
  if [ -n "$own" ]; then
    [ -d "$own/bin" ] || { echo "$name=$own holds no bin/" >&2; return 1; }
    echo "$own"
    return
  fi
  case "$1" in 25) full=2.5.9 ;; *) full=5.0.4 ;; esac
  local unpacked="$root_dir/build/firebird-$full"
  if [ ! -f "$unpacked/.complete" ]; then
    archive="$fb_archives/firebird-$full-linux-x86_64.tar.xz"
    [ -f "$archive" ] || { echo "no $archive" >&2; return 1; }
    (cd "$fb_archives" && grep " firebird-$full-linux-x86_64.tar.xz\$" SHA256SUMS | sha256sum --check --quiet) \
      || { echo "$archive does not match its SHA256SUMS" >&2; return 1; }
    mkdir -p "$root_dir/build"
    work="$(mktemp -d "$root_dir/build/firebird-$full-unpack-XXXXXX")"
    tar -xJf "$archive" -C "$work"
    # The 5.0 tree's links to libtommath and libtomcrypt point into the
    # folder it was built in: Debian 12's libraries of the same interface
    # (libtommath1, libtomcrypt1) in their place.
    local link
    for link in "$work/firebird-$full"/lib/libtom*.so*; do
      [ -L "$link" ] && [ ! -e "$link" ] || continue
      case "$link" in
        *.so) rm "$link" ;;
        *libtommath.so.*) ln -sfn /usr/lib/x86_64-linux-gnu/libtommath.so.1 "$link" ;;
        *libtomcrypt.so.*) ln -sfn /usr/lib/x86_64-linux-gnu/libtomcrypt.so.1 "$link" ;;
      esac
    done
    touch "$work/firebird-$full/.complete"
    [ ! -e "$unpacked" ] || { echo "$unpacked is there but incomplete (no .complete): not replaced" >&2; return 1; }
    mv "$work/firebird-$full" "$unpacked"
    rm -rf "$work"
  fi
  echo "$unpacked"
}
if [ "$cmd" = tree ]; then
  tree "${2:?version: 25 or 5}"
  exit
fi

# What differs between the two versions: the programs (4.0's through its
# own loader and libraries), where their plugins, messages and configuration
# files are, and the security database's script.
version="${TELVORA_FB_VERSION:-3}"
[ "$cmd" != fetch4 ] || version=4
if [ "$cmd" != start ] && [ -f "$dir/env.sh" ]; then
  # shellcheck disable=SC1091
  version="$(. "$dir/env.sh" && echo "${TELVORA_FB_VERSION:-3}")"
fi
case "$version" in
  3)
    run=()
    server=/usr/sbin/firebird
    isql=(isql-fb)
    lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
    [ -d "$lib" ] || lib="$(dirname "$(find /usr/lib -path '*firebird/3.0/intl' -type d | head -n1)")"
    conf=/etc/firebird/3.0
    security_sql=/usr/share/firebird/3.0/security.sql
    ;;
  4)
    [ "$cmd" = stop ] || fetch4
    fb4="$fb4_cache/root"
    run=("$fb4/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"
      --library-path "$fb4/usr/lib/x86_64-linux-gnu:$fb4/lib/x86_64-linux-gnu")
    server="$fb4/usr/lib/firebird/4.0/bin/firebird"
    isql=("${run[@]}" "$fb4/usr/lib/firebird/4.0/bin/isql-fb")
    lib="$fb4/usr/lib/x86_64-linux-gnu/firebird/4.0"
    conf="$fb4/etc/firebird/4.0"
    security_sql="$fb4/usr/share/firebird/4.0/security.sql"
    ;;
  25)
    fb25=/nonexistent
    [ "$cmd" = stop ] || fb25="$(tree 25)"
    run=(env LD_LIBRARY_PATH="$fb25/lib")
    server="$fb25/bin/fbserver"
    # Debian 12's isql (3.0) loads the fixtures: 2.5's would too, but the
    # fixtures are written for one program.
    isql=(isql-fb)
    lib="$fb25"
    conf="$fb25"
    ;;
  5)
    fb5=/nonexistent
    [ "$cmd" = stop ] || fb5="$(tree 5)"
    run=(env LD_LIBRARY_PATH="$fb5/lib")
    server="$fb5/bin/firebird"
    isql=("${run[@]}" "$fb5/bin/isql")
    lib="$fb5"
    conf="$fb5"
    security_sql="$fb5/misc/security.sql"
    [ -f "$security_sql" ] || security_sql="$fb5/../../../src/dbs/security.sql"
    ;;
  *)
    echo "TELVORA_FB_VERSION: 25, 3, 4 or 5" >&2
    exit 2
    ;;
esac
[ "$cmd" != fetch4 ] || { echo "$fb4_cache/root"; exit 0; }
# 2.5 names its alias file aliases.conf.
aliases=databases.conf
[ "$version" != 25 ] || aliases=aliases.conf

stop() {
  if [ -f "$dir/server.pid" ]; then
    kill "$(cat "$dir/server.pid")" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$(cat "$dir/server.pid")" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$(cat "$dir/server.pid")" 2>/dev/null || true
    # A killed server still holds its databases until it is gone: a server
    # started before would find them "opened with engine instance".
    for _ in $(seq 50); do kill -0 "$(cat "$dir/server.pid")" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/server.pid"
  fi
}

instance_env() {
  export FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/tmp" FIREBIRD_MSG="$dir"
  # The server and isql map database names to file names through the locale:
  # without a UTF-8 one (a bare container has none), an accented path fails.
  export LC_ALL=C.UTF-8
}

isql_remote() {  # isql_remote DATABASE [isql args]: over TCP as SYSDBA
  local db="$1"; shift
  # shellcheck disable=SC1091
  . "$dir/env.sh"
  ISC_USER= ISC_PASSWORD= "${isql[@]}" -q -ch UTF8 -user SYSDBA -password "$TELVORA_FB_PASSWORD" \
    "127.0.0.1/$TELVORA_FB_PORT:$db" "$@"
}

create_remote() {  # create_remote ALIAS: an empty WIN1252 database, over TCP
  # shellcheck disable=SC1091
  . "$dir/env.sh"
  # The login from the environment: 3.0's isql given it in the statement
  # first tries without one, a failed login that 2.5 counts (and every
  # fourth, its 8 s wait); 2.5 takes no login after the character set.
  printf "create database '127.0.0.1/%s:%s' default character set WIN1252;\ncommit;\n" \
    "$TELVORA_FB_PORT" "$1" | ISC_USER=SYSDBA ISC_PASSWORD="$TELVORA_FB_PASSWORD" "${isql[@]}" -q -ch UTF8 >/dev/null
}

launch() {  # the server process on what $dir holds; waits for its port
  # shellcheck disable=SC1091
  port="$(. "$dir/env.sh" && echo "$TELVORA_FB_PORT")"
  instance_env
  # TELVORA_FB_SERVER_LOCALE: the server's own locale, say C, as on a
  # machine without a UTF-8 one.
  LC_ALL="${TELVORA_FB_SERVER_LOCALE:-$LC_ALL}" nohup "${run[@]}" "$server" >>"$dir/server.log" 2>&1 &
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
    touch "$dir/$marker"
    if [ "$version" = 25 ]; then
      cp "$lib/intl/fbintl" "$lib/intl/fbintl.conf" "$dir/intl/"
      cp "$lib/firebird.msg" "$lib/security2.fdb" "$dir/"
    elif [ "$version" != 3 ]; then
      # The engine loads only executable plugins and 4.0's packages ship them
      # 644: copies of our own (a hard link would change the extracted file).
      mkdir -p "$dir/plugins"
      install -m 755 "$lib"/plugins/*.so "$dir/plugins/"
      install -m 755 "$lib/intl/libfbintl.so" "$dir/intl/"
    else
      # A symbolic link makes every WIN1252 column fail: the library must be a real file.
      ln "$lib/intl/libfbintl.so" "$dir/intl/libfbintl.so" 2>/dev/null || cp "$lib/intl/libfbintl.so" "$dir/intl/"
    fi
    if [ "$version" = 5 ]; then cp "$lib/intl/fbintl.conf" "$dir/intl/"; elif [ "$version" != 25 ]; then cp "$conf/fbintl.conf" "$dir/intl/"; fi
    [ "$version" = 25 ] || cp "$lib/firebird.msg" "$conf/plugins.conf" "$dir/"
    if [ "$version" = 25 ]; then
      # 2.5 knows one login (Legacy_Auth's) and no wire encryption; its
      # security database is security2.fdb in its root.
      cat > "$dir/firebird.conf" <<CONF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $port
DatabaseAccess = Restrict $dir/data
IpcName = telvora_test_$port
CONF
    else
      cat > "$dir/firebird.conf" <<CONF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $port
ServerMode = Super
SecurityDatabase = $dir/security$version.fdb
DatabaseAccess = Restrict $dir/data
AuthServer = Srp256, Srp, Legacy_Auth
AuthClient = Srp256, Srp, Legacy_Auth
UserManager = Srp, Legacy_UserManager
WireCrypt = Enabled
IpcName = telvora_test_$port
CONF
    fi
    # A session zone that is not the fixtures' own: a day taken in the wrong
    # zone shows.
    [ "$version" = 3 ] || [ "$version" = 25 ] || echo "DefaultTimeZone = UTC" >> "$dir/firebird.conf"
    cat > "$dir/$aliases" <<CONF
catalogue = $dir/data/catalogue.fdb
empty = $dir/data/empty.fdb
types = $dir/data/types.fdb
types4 = $dir/data/types4.fdb
bare = $dir/data/bare.fdb
slow = $dir/data/slow.fdb
report = $dir/data/report.fdb
codes = $dir/data/codes.fdb
seen = $dir/data/seen.fdb
depots = $dir/data/depots.fdb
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
export TELVORA_FB_VERSION=$version
ENV
    [ "$version" != 5 ] || printf 'export TELVORA_FB5_ROOT=%q\n' "$fb5" >> "$dir/env.sh"
    [ "$version" != 25 ] || printf 'export TELVORA_FB25_ROOT=%q\n' "$fb25" >> "$dir/env.sh"
    # How to run a program with this server's own client library (4.0's needs
    # its loader), its plugins and its messages.
    if [ "$version" != 3 ]; then
      printf 'export TELVORA_FB_RUN=%q\n' "$(printf '%q ' env FIREBIRD="$dir" FIREBIRD_MSG="$dir" "${run[@]}")" >> "$dir/env.sh"
    fi
    instance_env
    if [ "$version" = 25 ]; then
      # No embedded access and no ALTER USER on 2.5: its own gsec over TCP,
      # SYSDBA's password beyond the 8 characters that a legacy hash keeps.
      launch
      gsec25() {
        ISC_USER= ISC_PASSWORD= "${run[@]}" "$fb25/bin/gsec" -user SYSDBA -password "$1" \
          -database "127.0.0.1/$port:$dir/security2.fdb" "${@:2}"
      }
      gsec25 masterkey -modify SYSDBA -pw "$password" 2>&1 | { grep -v 'maximum 8 significant bytes' || true; }
      gsec25 "$password" -add READER -pw 'p:@/?% x'
    else
    # The security database, made locally; the script's legacy SYSDBA gets a
    # random password so that no test passes through Legacy_Auth by accident.
    printf "create database '%s';\ninput %s;\n" "$dir/security$version.fdb" "$security_sql" \
      | ISC_USER=SYSDBA "${isql[@]}" -q >/dev/null
    # A second user whose password holds every character that a locator must escape.
    printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\nalter user SYSDBA password '%s' using plugin Legacy_UserManager;\ncommit;\ncreate user READER password 'p:@/?%% x' using plugin Srp;\ncommit;\n" \
      "$password" "$legacy" | ISC_USER=SYSDBA "${isql[@]}" -q "$dir/security$version.fdb" >/dev/null
    launch
    fi
    # catalogue, café and empty: the application's schema; types: the same tables
    # with the column types of other shops' databases; bare: no table at all;
    # slow: a PRODUIT that takes the server seconds before its first row.
    # report: a row for each reason of the report, shared barcodes.
    # codes: codes and prices that a spreadsheet would misread.
    # depots: more depots than a refusal names, one whose lines are all zero.
    # café: a database under a folder whose name has accents and spaces,
    # reached by its path and by its alias. seen: an ON CONNECT trigger that
    # reads MON$ATTACHMENTS, kept apart from the others.
    mkdir -p "$dir/data/Base Café été"
    for db in catalogue empty types bare slow report codes seen café depots; do create_remote "$db"; done
    for db in catalogue empty report codes café depots; do isql_remote "$db" -i "$fixtures/schema.sql"; done
    isql_remote report -i "$fixtures/report.sql"
    isql_remote codes -i "$fixtures/codes.sql"
    isql_remote depots -i "$fixtures/depots.sql"
    for db in catalogue café; do isql_remote "$db" -i "$fixtures/catalogue.sql"; done
    isql_remote types -i "$fixtures/types.sql"
    isql_remote slow -i "$fixtures/slow.sql"
    # 2.5's MON$ATTACHMENTS has no MON$REMOTE_OS_USER: seen stays empty there.
    [ "$version" = 25 ] || isql_remote seen -i "$fixtures/seen.sql"
    # types4: the column types that came with Firebird 4.0.
    if [ "$version" = 4 ] || [ "$version" = 5 ]; then
      create_remote types4
      isql_remote types4 -i "$fixtures/types4.sql"
    fi
    ;;
  large|sample|mixed)
    alias="${3:?alias}"
    instance_env
    # shellcheck disable=SC1091
    . "$dir/env.sh"
    if ! grep -q "^$alias = " "$dir/$aliases"; then
      # The server sees the file change by its time in whole seconds: an
      # alias added in the same second as the one before would be missed,
      # and its database made under its bare name.
      sleep 1
      echo "$alias = $dir/data/$alias.fdb" >> "$dir/$aliases"
    fi
    rm -f "$dir/data/$alias.fdb"
    create_remote "$alias"
    isql_remote "$alias" -i "$fixtures/schema.sql"
    if [ "$cmd" = mixed ]; then
      sed "s/@COUNT@/${4:?count}/g" "$fixtures/mixed.sql" > "$dir/tmp/mixed-$alias.sql"
      isql_remote "$alias" -i "$dir/tmp/mixed-$alias.sql"
    elif [ "$cmd" = large ]; then
      if [ -n "${5:-}" ]; then
        # The same column in its place, of another type.
        printf 'ALTER TABLE PRODUIT DROP PRODUIT;\nALTER TABLE PRODUIT ADD PRODUIT %s;\nALTER TABLE PRODUIT ALTER PRODUIT POSITION 3;\nCOMMIT;\n' "$5" \
          > "$dir/tmp/large-$alias-names.sql"
        isql_remote "$alias" -i "$dir/tmp/large-$alias-names.sql"
      fi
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
