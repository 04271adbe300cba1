#!/bin/bash
# Dump backup and restore as whole processes: DumpProcess (TCustomODBCDump
# through the SQLite ODBC driver) beside the sqlite3 command on the same
# table, each run RUNS times in turn; prints the median wall-clock seconds of
# each and their ratio (targets: within 2x each).
#
#   BUILD_DIR=build/bench ROWS=1000000 RUNS=5 bash bench/dump_vs_sqlite3.sh
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build/bench}
ROWS=${ROWS:-1000000}
RUNS=${RUNS:-5}
tool="$BUILD_DIR/bin/DumpProcess"
[ -x "$tool" ] || tool="$BUILD_DIR/DumpProcess"
[ -x "$tool" ] || { echo "no DumpProcess under $BUILD_DIR" >&2; exit 1; }

dir=$(mktemp -d /tmp/vex-dump-process.XXXXXX)
trap 'rm -rf "$dir"' EXIT
# The table of DumpBench: integer, real, text with a quote, 16 random bytes,
# time stamp. The blob column is declared "longvarbinary" (a "blob" column
# reaches the provider as fixed-size bytes of 255).
create="create table t (i integer, r real, s text, b longvarbinary, ts timestamp)"
sqlite3 "$dir/source.db" "$create; with recursive c(n) as (select 1 union all select n + 1 \
from c where n < $ROWS) insert into t select n, n / 64.0, 'row ' || n || ' it''s', \
randomblob(16), case when n % 2 = 0 then datetime(1600000000 + n, 'unixepoch') else \
strftime('%Y-%m-%d %H:%M:%f', 1600000000 + n + (n % 1000) / 1000.0, 'unixepoch') end from c"

# Seconds of wall-clock time of one command.
elapsed() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours_backup=() peer_backup=() ours_restore=() peer_restore=()
for ((run = 0; run < RUNS; ++run)); do
  ours_backup+=("$(elapsed "$tool" backup "$dir/source.db" t "$dir/ours.sql")")
  peer_backup+=("$(elapsed sh -c "sqlite3 '$dir/source.db' '.dump t' > '$dir/peer.sql'")")
  rm -f "$dir/ours.db" "$dir/peer.db"
  sqlite3 "$dir/ours.db" "$create"
  ours_restore+=("$(elapsed "$tool" restore "$dir/ours.db" "$dir/ours.sql")")
  peer_restore+=("$(elapsed sh -c "sqlite3 '$dir/peer.db' < '$dir/peer.sql'")")
done

# The restored table equals the source, type and value of every column.
columns="i, typeof(i), r, typeof(r), s, typeof(s), b, typeof(b), ts"
differ=$(sqlite3 "$dir/source.db" "attach '$dir/ours.db' as copy; \
select count(*) from (select $columns from main.t except select $columns from copy.t); \
select count(*) from (select $columns from copy.t except select $columns from main.t);")
[ "$differ" = $'0\n0' ] || echo "the restored table differs from the source: $differ"

report() {
  local what=$1 ours theirs
  ours=$(printf '%s\n' "${@:2:RUNS}" | median)
  theirs=$(printf '%s\n' "${@:RUNS+2}" | median)
  printf '%-8s ours %.3f s, sqlite3 %.3f s, ratio %.2f (target 2.00)\n' "$what" "$ours" \
    "$theirs" "$(echo "$ours / $theirs" | bc -l)"
}
echo "$ROWS rows, median of $RUNS whole processes each"
report backup "${ours_backup[@]}" "${peer_backup[@]}"
report restore "${ours_restore[@]}" "${peer_restore[@]}"
