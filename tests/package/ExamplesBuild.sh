#!/usr/bin/env bash
# Builds the example programs (examples/) as a project of their own and runs
# them against the fixtures the tests use: a temporary folder, and the SQLite
# ODBC driver.
#
#   ExamplesBuild.sh subproject VEX_SOURCE VEX_BUILD BUILD BUILD_TYPE [SETTING...]
#       the library built from VEX_SOURCE through add_subdirectory, as
#       shared libraries (the test build VEX_BUILD links static ones), with
#       the SETTINGs (-DNAME=VALUE) of that build: its compiler, flags and
#       options. Every unit of the library must compile exactly as there, so
#       that ccache serves the objects that build compiled and only the links
#       and the examples are new; a unit that compiles otherwise fails the
#       run, naming its compile line
#   ExamplesBuild.sh package VEX_BUILD BUILD BUILD_TYPE
#       the library installed from the build folder VEX_BUILD into
#       BUILD/prefix, and found there as a package
set -euo pipefail
mode=$1
if [[ "$mode" == subproject ]]; then
  source=$2
  shift
fi
from=$2 build=$3 type=$4
shift 4
examples="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)"

# The compile lines of a build folder without their object paths, sorted.
compile_lines() {
  sed -n 's/^ *"command": "\(.*\) -o [^ ]* \(-c .*\)",$/\1 \2/p' "$1/compile_commands.json" | sort -u
}

case "$mode" in
  subproject)
    cmake -S "$examples" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
      -DVEX_SUBPROJECT_DIR="$source" -DBUILD_SHARED_LIBS=ON "$@" >/dev/null
    differing=$(comm -13 <(compile_lines "$from") <(compile_lines "$build") |
      grep -v " -c $examples/" || true)
    if [[ -n "$differing" ]]; then
      echo "units of the subproject compile otherwise than in $from (no cached object):" >&2
      echo "$differing" >&2
      exit 1
    fi ;;
  package)
    rm -rf "$build/prefix"
    cmake --install "$from" --prefix "$build/prefix" >/dev/null
    cmake -S "$examples" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
      -DCMAKE_PREFIX_PATH="$build/prefix" >/dev/null ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2 ;;
esac
cmake --build "$build" -j "${JOBS:-$(nproc)}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tables"
"$build/dbf_folder" "$work/tables"
"$build/odbc_source" "DRIVER=SQLite3;Database=$work/lite.db"
"$build/keyed_database" "$work/keyed.db"
