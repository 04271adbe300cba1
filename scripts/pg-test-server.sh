#!/usr/bin/env bash
# PostgreSQL server and ODBC data sources for the ODBC tests and benchmark.
#
#   pg-test-server.sh start <state-file>   make a fresh folder in the system's temporary folder,
#                                          initialise and start a server on a Unix socket there,
#                                          write odbcinst.ini/odbc.ini beside it and the folder's
#                                          path into <state-file>
#   pg-test-server.sh stop <state-file>    stop that server and remove the folder
#
# Drivers "SQLite3" and "PostgreSQL Unicode"; data sources "lite" and "pg". Callers point
# ODBCSYSINI at the folder and ODBCINI at <folder>/odbc.ini. As root the server runs as the
# postgres user (initdb refuses root). A role "pw" with password "x;y}z" logs in only by
# scram-sha-256, so its password is really checked.
set -euo pipefail

action=${1:?start or stop}
state=${2:?state file}
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x "$pgbin/pg_ctl" ]] || { echo "pg-test-server.sh: no PostgreSQL server installed" >&2; exit 1; }

as_server() {
  if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

driver_path() {  # driver library named in the machine's odbcinst.ini, else the Debian path
  local name=$1 fallback=$2 lib
  lib=$(awk -v s="[$name]" '$0==s{f=1;next} /^\[/{f=0} f&&/^Driver=/{sub(/^Driver=/,"");print;exit}' \
        /etc/odbcinst.ini 2>/dev/null || true)
  [[ -n "$lib" ]] || lib=$fallback
  [[ "$lib" == /* ]] || lib=/usr/lib/x86_64-linux-gnu/odbc/$lib
  echo "$lib"
}

case "$action" in
start)
  # A server left by an interrupted run goes first.
  [[ ! -f "$state" ]] || bash "$0" stop "$state"
  dir=$(mktemp -d /tmp/vex-pg.XXXXXX)
  chmod 755 "$dir"
  [[ $(id -u) -ne 0 ]] || chown postgres "$dir"
  as_server "$pgbin/initdb" -D "$dir/data" -A trust -U tester >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  # The password role must really be checked: its line comes before the trust lines.
  hba="$dir/data/pg_hba.conf"
  as_server sh -c "{ echo 'local all pw scram-sha-256'; cat '$hba'; } > '$hba.new' && mv '$hba.new' '$hba'"
  as_server "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/pg.log" \
    -o "-k $dir -c listen_addresses=''" -w start >/dev/null ||
    { cat "$dir/pg.log" >&2; exit 1; }
  "$pgbin/psql" -h "$dir" -U tester -d postgres -q -v ON_ERROR_STOP=1 \
    -c "create role pw login password 'x;y}z'" >/dev/null
  cat >"$dir/odbcinst.ini" <<INI
[SQLite3]
Driver=$(driver_path SQLite3 libsqlite3odbc.so)
DontDLClose=1

[PostgreSQL Unicode]
Driver=$(driver_path "PostgreSQL Unicode" psqlodbcw.so)
DontDLClose=1
INI
  cat >"$dir/odbc.ini" <<INI
[lite]
Driver=SQLite3
Database=$dir/lite.db

[pg]
Driver=PostgreSQL Unicode
Servername=$dir
Port=5432
Database=postgres
Username=tester
INI
  if command -v isql >/dev/null; then
    echo "select 1" | ODBCSYSINI=$dir ODBCINI=$dir/odbc.ini isql -b -v pg >/dev/null ||
      { echo "pg-test-server.sh: isql cannot reach the server in $dir" >&2; exit 1; }
  fi
  echo "$dir" >"$state"
  ;;
stop)
  [[ -f "$state" ]] || exit 0
  dir=$(cat "$state")
  rm -f "$state"
  if [[ -d "$dir/data" ]]; then
    as_server "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  [[ "$dir" == /tmp/vex-pg.* ]] && rm -rf "$dir"
  ;;
*)
  echo "usage: pg-test-server.sh start|stop <state-file>" >&2
  exit 2
  ;;
esac
