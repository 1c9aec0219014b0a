#!/bin/sh
# Throwaway PostgreSQL 15 cluster for the gateway's storage tests.
#
#   eval "$(scripts/pg_test_server.sh start)"   # prints export lines
#   scripts/pg_test_server.sh stop <dir>          # stops it and removes <dir>
#
# Run as root on Debian 12 with the postgresql package installed. The cluster
# lives in a temporary folder, listens on 127.0.0.1 only, on a free port, and
# trusts local connections (it is for tests only).
set -eu

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
DB_NAME=kestrel_test

run_as_postgres() {
    if [ "$(id -u)" = 0 ]; then
        su postgres -s /bin/sh -c "$1"
    else
        sh -c "$1"
    fi
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

start() {
    [ -x "$PG_BIN/initdb" ] || { echo "pg_test_server: $PG_BIN/initdb not found (apt-get install postgresql)" >&2; exit 1; }
    dir=$(mktemp -d /tmp/kestrel-pg.XXXXXX)
    chmod 755 "$dir"
    [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir"
    port=$(free_port)
    run_as_postgres "'$PG_BIN/initdb' -D '$dir/data' -U postgres --auth=trust --encoding=UTF8 --locale=C.UTF-8" >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
    run_as_postgres "'$PG_BIN/pg_ctl' -D '$dir/data' -l '$dir/server.log' -w -o \"-p $port -k '$dir' -c listen_addresses=127.0.0.1\" start" >/dev/null \
        || { cat "$dir/server.log" >&2; exit 1; }
    run_as_postgres "'$PG_BIN/createdb' -h 127.0.0.1 -p $port -U postgres $DB_NAME"
    echo "export KESTREL_TEST_PG_DSN='host=127.0.0.1 port=$port dbname=$DB_NAME user=postgres'"
    echo "export KESTREL_TEST_PG_DIR='$dir'"
    echo "# stop with: $0 stop $dir"
}

stop() {
    dir=${1:?usage: pg_test_server.sh stop <dir>}
    case "$dir" in
        /tmp/kestrel-pg.*) ;;
        *) echo "pg_test_server: refusing to remove $dir" >&2; exit 1 ;;
    esac
    if [ -d "$dir/data" ]; then
        run_as_postgres "'$PG_BIN/pg_ctl' -D '$dir/data' -m fast -w stop" >/dev/null || true
    fi
    rm -rf "$dir"
}

case "${1:-start}" in
    start) start ;;
    stop) shift; stop "$@" ;;
    *) echo "usage: $0 [start] | stop <dir>" >&2; exit 2 ;;
esac
